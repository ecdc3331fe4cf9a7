#pragma once

#include <SFML/Graphics/VertexArray.hpp>

// The pentagon figure evaluated step by step, exactly as its definition reads,
// each vertex appended on its own. Slow, and plainly right: the reference that
// appendPentagonFigure must match bit for bit, and the benchmark's baseline.
void appendPentagonFigureStepByStep(int depth, sf::VertexArray& vertices, float x, float y, float size, float angle);
