// A stand-in for the program that does one thing wrong on purpose, for the
// window tests to prove that their judges reject it: its window is the
// program's, but it draws nothing (nothing), the figure in blue (blue), or
// never clears its frames (uncleared).
//
//     wrong_program nothing|blue|uncleared

#include "pentagon_figure.hpp"
#include "window_figure.hpp"

#include <SFML/Graphics.hpp>

#include <cstdlib>
#include <optional>
#include <string>

int main(int argc, char** argv)
{
    const std::string wrong = argc > 1 ? argv[1] : "";
    if (wrong != "nothing" && wrong != "blue" && wrong != "uncleared")
        return EXIT_FAILURE;

#if SFML_VERSION_MAJOR >= 3
    sf::RenderWindow window(sf::VideoMode({windowFigure::windowWidth, windowFigure::windowHeight}), "OSVINKE");
#else
    sf::RenderWindow window(sf::VideoMode(windowFigure::windowWidth, windowFigure::windowHeight), "OSVINKE");
#endif
    sf::VertexArray figure(sf::PrimitiveType::Lines);
    appendPentagonFigure(windowFigure::depth, figure, windowFigure::centreX, windowFigure::centreY, windowFigure::size,
                         windowFigure::angle);
    if (wrong == "blue")
        for (std::size_t i = 0; i < figure.getVertexCount(); ++i)
            figure[i].color = sf::Color::Blue;

    // Until the test ends it.
    for (;;)
    {
#if SFML_VERSION_MAJOR >= 3
        while (window.pollEvent())
        {
        }
#else
        for (sf::Event event; window.pollEvent(event);)
        {
        }
#endif
        if (wrong != "uncleared")
            window.clear(sf::Color::Black);
        if (wrong != "nothing")
            window.draw(figure);
        window.display();
    }
}
