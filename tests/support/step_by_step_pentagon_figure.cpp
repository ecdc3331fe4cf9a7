// The pentagon figure evaluated step by step, as its definition reads: the
// tests' reference and the benchmark's baseline.

#include "step_by_step_pentagon_figure.hpp"

#include <SFML/Graphics/Color.hpp>
#include <SFML/Graphics/Vertex.hpp>

#include <cmath>

namespace
{
// The figure's own tenth and half of a turn, slightly off pi / 5 and pi.
constexpr float tenthTurn = 0.6283192f;
constexpr double halfTurn = 3.141596;

constexpr int cornerCount = 5;
constexpr int edgesPerOutline = 4;

// Sine and cosine in double precision of a single-precision angle, rounded back.
float cosine(float angle)
{
    return static_cast<float>(std::cos(static_cast<double>(angle)));
}

float sine(float angle)
{
    return static_cast<float>(std::sin(static_cast<double>(angle)));
}

sf::Vector2f cornerPoint(float cornerAngle, float radius, float x, float y)
{
    return {cosine(cornerAngle) * radius + x, sine(cornerAngle) * radius + y};
}
} // namespace

void appendPentagonFigureStepByStep(int depth, sf::VertexArray& vertices, float x, float y, float size, float angle)
{
    const float c = cosine(tenthTurn);
    const float childDistance = (size * 2.0f) * c;
    const float radius = size / (c * 2.0f + 1.0f);
    const double baseRotation = static_cast<double>(angle) + halfTurn;

    for (int k = 0; k < cornerCount; ++k)
    {
        const float direction = ((static_cast<float>(k) * tenthTurn) * 2.0f) + angle;
        const auto childX = static_cast<float>(static_cast<double>(x) - static_cast<double>(cosine(direction)) *
                                                                            static_cast<double>(childDistance));
        const auto childY = static_cast<float>(static_cast<double>(y) - static_cast<double>(sine(direction)) *
                                                                            static_cast<double>(childDistance));
        const auto rotation =
            static_cast<float>(static_cast<double>(static_cast<float>(2 * k + 1) * tenthTurn) + baseRotation);

        // Four edges from corner k round to corner k - 1: the fifth edge faces child k.
        for (int j = 0; j < edgesPerOutline; ++j)
        {
            const float from = ((static_cast<float>(j) * tenthTurn) * 2.0f) + rotation;
            const float to = ((static_cast<float>(j + 1) * tenthTurn) * 2.0f) + rotation;
            vertices.append(sf::Vertex{cornerPoint(from, radius, x, y), sf::Color::Yellow, {0.0f, 0.0f}});
            vertices.append(sf::Vertex{cornerPoint(to, radius, x, y), sf::Color::Yellow, {0.0f, 0.0f}});
        }

        if (depth > 0)
            appendPentagonFigureStepByStep(depth - 1, vertices, childX, childY, radius, rotation);
    }
}
