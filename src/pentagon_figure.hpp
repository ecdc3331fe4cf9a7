#pragma once

#include <SFML/Graphics/VertexArray.hpp>

#include <cstddef>

// Appends, as line segments for a vertex list of sf::PrimitiveType::Lines, the
// pentagon figure whose root node has centre (x, y), scale length `size` and
// rotation `angle` (radians, clockwise on screen). The node draws a regular pentagon of
// circumradius size / (2 cos 36° + 1) as five four-edge outlines; when depth > 0
// each outline is followed by a child figure of depth - 1 outside the edge that
// outline leaves out. Every vertex is yellow with texture coordinates (0, 0).
//
// A call appends 10 * (5^(depth + 1) - 1) vertices: 40 for depth 0 or below,
// 3,906,240 for depth 7. Vertices already in the list are kept.
void appendPentagonFigure(int depth, sf::VertexArray& vertices, float x, float y, float size, float angle);

// The number of vertices a call of depth `depth` appends, or the largest
// size_t where that does not fit.
std::size_t pentagonFigureVertexCount(int depth);
