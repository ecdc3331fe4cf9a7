// OSVINKE's entry point: opens the window, builds the figure once and redraws it
// until Escape or a close request.

#include "display_setup.hpp"
#include "pentagon_figure.hpp"
#include "window_figure.hpp"
#include "window_icon.hpp"

#include <SFML/Graphics.hpp>

#include <cstdlib>
#include <iostream>
#include <locale>
#include <new>
#include <optional>

int main()
{
    // Before anything can open a descriptor in the place of a closed standard one
    guardProcess();

    // Without a usable display SFML would abort or crash instead of failing
    if (!displayAvailable(pentagonFigureVertexCount(windowFigure::depth) * sizeof(sf::Vertex)))
        return EXIT_FAILURE;

    // Create the main window; the title string lives only while the window is created
    sf::RenderWindow window(
#if SFML_VERSION_MAJOR >= 3
        sf::VideoMode({windowFigure::windowWidth, windowFigure::windowHeight},
                      displayBitsPerPixel(windowFigure::bitsPerPixel)),
        sf::String("OSVINKE", std::locale()), sf::Style::Default, sf::State::Windowed,
#else
        sf::VideoMode(windowFigure::windowWidth, windowFigure::windowHeight,
                      displayBitsPerPixel(windowFigure::bitsPerPixel)),
        sf::String("OSVINKE", std::locale()), sf::Style::Default,
#endif
        sf::ContextSettings());
    showIcon(window);
#if SFML_VERSION_MAJOR >= 3
    centreWithoutManager(window.getNativeHandle());
#else
    centreWithoutManager(window.getSystemHandle());
#endif
    releaseDisplay();

    // The frame loop has no exit of its own, so a window that failed to open must not reach it
    if (!window.isOpen())
    {
        std::cerr << "OSVINKE: the window could not be opened" << std::endl;
        return EXIT_FAILURE;
    }

    // The figure's coordinates are the 750 x 550 window's, even where a manager
    // resized the window before SFML first saw its size
    window.setView(sf::View(sf::FloatRect({0.0f, 0.0f}, {static_cast<float>(windowFigure::windowWidth),
                                                         static_cast<float>(windowFigure::windowHeight)})));

    // Build the whole figure once, before the first frame
    sf::VertexArray figure;
    figure.setPrimitiveType(sf::PrimitiveType::Lines);
    try
    {
        appendPentagonFigure(windowFigure::depth, figure, windowFigure::centreX, windowFigure::centreY,
                             windowFigure::size, windowFigure::angle);
    }
    catch (const std::bad_alloc&)
    {
        std::cerr << "OSVINKE: not enough memory for the figure" << std::endl;
        return EXIT_FAILURE;
    }

#if SFML_VERSION_MAJOR < 3
    sf::Event event;
#endif
    for (;;)
    {
        // Process events
#if SFML_VERSION_MAJOR >= 3
        while (const std::optional<sf::Event> event = window.pollEvent())
        {
            // Close window: exit
            if (event->is<sf::Event::Closed>())
                return EXIT_SUCCESS;

            // Escape key: exit
            const auto* pressed = event->getIf<sf::Event::KeyPressed>();
            if (pressed != nullptr && pressed->code == sf::Keyboard::Key::Escape)
                return EXIT_SUCCESS;
        }
#else
        while (window.pollEvent(event))
        {
            // Close window: exit
            if (event.type == sf::Event::Closed)
                return EXIT_SUCCESS;

            // Escape key: exit
            if (event.type == sf::Event::KeyPressed && event.key.code == sf::Keyboard::Key::Escape)
                return EXIT_SUCCESS;
        }
#endif

        // Clear the window to black
        window.clear(sf::Color(0, 0, 0, 255));

        // Draw the figure
        window.draw(figure, sf::RenderStates::Default);

        // Show the frame
        window.display();
    }
}
