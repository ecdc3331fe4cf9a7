// The figure generator: the whole figure written into the vertex list in one
// pass, each distinct rotation's corner angles worked out once.

#include "pentagon_figure.hpp"

#include <SFML/Graphics/Color.hpp>
#include <SFML/Graphics/Vertex.hpp>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace
{
// The figure's own tenth and half of a turn. Both are slightly off pi / 5 and
// pi, and every vertex of the figure depends on these exact values.
constexpr float tenthTurn = 0.6283192f;
constexpr double halfTurn = 3.141596;

// How many distinct angles one figure keeps terms for: the depth-7 figure needs
// 146, and each generation adds about 30. Built smaller only to test the path
// for angles it has no room for.
#ifndef PENTAGON_FIGURE_ANGLE_CAPACITY
#define PENTAGON_FIGURE_ANGLE_CAPACITY 256
#endif
constexpr std::size_t angleCapacity = PENTAGON_FIGURE_ANGLE_CAPACITY;

constexpr int cornerCount = 5;
constexpr std::size_t verticesPerOutline = 8;
constexpr std::size_t verticesPerNode = cornerCount * verticesPerOutline;

// Sine and cosine in double precision of a single-precision angle, rounded back.
float cosine(float angle)
{
    return static_cast<float>(std::cos(static_cast<double>(angle)));
}

float sine(float angle)
{
    return static_cast<float>(std::sin(static_cast<double>(angle)));
}

std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

std::size_t pentagonFigureVertexCount(int depth)
{
    constexpr std::size_t limit = std::numeric_limits<std::size_t>::max();
    std::size_t count = verticesPerNode;
    for (int d = 0; d < depth; ++d)
    {
        if (count > (limit - verticesPerNode) / cornerCount)
            return limit;
        count = count * cornerCount + verticesPerNode;
    }
    return count;
}

namespace
{

// Everything about a node that depends on its angle alone. A node's corner
// angles are the direction angles of its children, and the figure's angles
// take few distinct values (146 in the depth-7 figure of 97,656 nodes), so the
// sines and cosines are worked out once for each angle, not for each node.
struct AngleTerms
{
    float angle;
    // Of ((m * A) * 2) + angle, m = 0 ... 4: the corners of an outline rotated
    // by `angle`, and the directions to the children of a node at `angle`.
    std::array<float, cornerCount> cos;
    std::array<float, cornerCount> sin;
    // Outline k's rotation, which is also child k's angle.
    std::array<float, cornerCount> rotation;
    // The terms for rotation[k], looked up on first use.
    std::array<AngleTerms*, cornerCount> next;
};

AngleTerms angleTerms(float angle)
{
    AngleTerms terms{};
    terms.angle = angle;
    const double baseRotation = static_cast<double>(angle) + halfTurn;
    for (int m = 0; m < cornerCount; ++m)
    {
        const auto i = static_cast<std::size_t>(m);
        const float direction = ((static_cast<float>(m) * tenthTurn) * 2.0f) + angle;
        terms.cos[i] = cosine(direction);
        terms.sin[i] = sine(direction);
        terms.rotation[i] =
            static_cast<float>(static_cast<double>(static_cast<float>(2 * m + 1) * tenthTurn) + baseRotation);
    }
    return terms;
}

// A fixed table of the angle terms met so far, which lives on the stack for
// one figure.
class AngleTable
{
  public:
    // The terms for child k of a node with `parent`'s terms. Where the table is
    // full, they are worked out into `spare` instead.
    AngleTerms& child(AngleTerms& parent, int k, AngleTerms& spare)
    {
        const auto i = static_cast<std::size_t>(k);
        if (parent.next[i] == nullptr)
            parent.next[i] = find(parent.rotation[i]);
        if (parent.next[i] != nullptr)
            return *parent.next[i];
        spare = angleTerms(parent.rotation[i]);
        return spare;
    }

    AngleTerms* find(float angle)
    {
        const std::uint32_t bits = bitsOf(angle);
        for (std::size_t i = 0; i < m_count; ++i)
            if (bitsOf(m_entries[i].angle) == bits)
                return &m_entries[i];
        if (m_count == m_entries.size())
            return nullptr;
        m_entries[m_count] = angleTerms(angle);
        return &m_entries[m_count++];
    }

  private:
    std::array<AngleTerms, angleCapacity> m_entries;
    std::size_t m_count = 0;
};

// Writes the `span` vertices of one node and its subtree from `out` on.
void writeNode(int depth, std::size_t span, sf::Vertex* out, float x, float y, float size, AngleTerms& terms,
               AngleTable& table, float cosTenthTurn)
{
    const float childDistance = (size * 2.0f) * cosTenthTurn;
    const float radius = size / (cosTenthTurn * 2.0f + 1.0f);
    const std::size_t childSpan = (span - verticesPerNode) / cornerCount;
    const sf::Color yellow = sf::Color::Yellow;

    for (int k = 0; k < cornerCount; ++k)
    {
        AngleTerms spare;
        AngleTerms& outline = table.child(terms, k, spare);

        std::array<sf::Vector2f, cornerCount> corner;
        for (std::size_t m = 0; m < corner.size(); ++m)
            corner[m] = {outline.cos[m] * radius + x, outline.sin[m] * radius + y};

        // Four edges from corner 0 round to corner 4: the fifth edge faces child k.
        for (std::size_t i = 0; i < verticesPerOutline; ++i)
        {
            out[i].position = corner[(i + 1) / 2];
            out[i].color = yellow;
            out[i].texCoords = {0.0f, 0.0f};
        }
        out += verticesPerOutline;

        if (depth > 0)
        {
            const auto i = static_cast<std::size_t>(k);
            const auto childX = static_cast<float>(static_cast<double>(x) - static_cast<double>(terms.cos[i]) *
                                                                                static_cast<double>(childDistance));
            const auto childY = static_cast<float>(static_cast<double>(y) - static_cast<double>(terms.sin[i]) *
                                                                                static_cast<double>(childDistance));
            writeNode(depth - 1, childSpan, out, childX, childY, radius, outline, table, cosTenthTurn);
            out += childSpan;
        }
    }
}
} // namespace

void appendPentagonFigure(int depth, sf::VertexArray& vertices, float x, float y, float size, float angle)
{
    const std::size_t first = vertices.getVertexCount();
    const std::size_t count = pentagonFigureVertexCount(depth);
    if (count > std::numeric_limits<std::size_t>::max() - first)
        throw std::length_error("appendPentagonFigure: the figure is too large for a vertex list");

    // One resize, to the exact size: no growth slack and no copies on the way.
    vertices.resize(first + count);

    // sf::VertexArray keeps its vertices in one block, as its own draw relies on.
    AngleTable table;
    AngleTerms& root = *table.find(angle); // an empty table always has room
    writeNode(depth, count, &vertices[first], x, y, size, root, table, cosine(tenthTurn));
}
