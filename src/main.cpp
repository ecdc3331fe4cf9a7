#include "display_check.hpp"
#include "pentagon_figure.hpp"
#include "window_figure.hpp"

#include <SFML/Graphics.hpp>

#include <cstdlib>
#include <iostream>
#include <locale>

int main()
{
    // Without a display SFML would abort the process instead of failing
    if (!displayAvailable())
        return EXIT_FAILURE;

    // Create the main window; the title string lives only while the window is created
    sf::RenderWindow window(
        sf::VideoMode(windowFigure::windowWidth, windowFigure::windowHeight, windowFigure::bitsPerPixel),
        sf::String("OSVINKE", std::locale()),
        sf::Style::Default,
        sf::ContextSettings());

    // The frame loop has no exit of its own, so a window that failed to open must not reach it
    if (!window.isOpen())
    {
        std::cerr << "OSVINKE: the window could not be opened" << std::endl;
        return EXIT_FAILURE;
    }

    // Build the whole figure once, before the first frame
    sf::VertexArray figure;
    figure.setPrimitiveType(sf::Lines);
    appendPentagonFigure(windowFigure::depth, figure, windowFigure::centreX, windowFigure::centreY, windowFigure::size,
                         windowFigure::angle);

    sf::Event event;
    for (;;)
    {
        // Process events
        while (window.pollEvent(event))
        {
            // Close window: exit
            if (event.type == sf::Event::Closed)
                return EXIT_SUCCESS;

            // Escape key: exit
            if (event.type == sf::Event::KeyPressed && event.key.code == sf::Keyboard::Escape)
                return EXIT_SUCCESS;
        }

        // Clear the window to black
        window.clear(sf::Color(0, 0, 0, 255));

        // Draw the figure
        window.draw(figure, sf::RenderStates::Default);

        // Show the frame
        window.display();
    }
}
