#pragma once

// The checksum of a vertex list that the figure is recorded by: FNV-1a, 64
// bits, over every vertex in order: the bits of position x and y, the
// colour's r, g, b and a, then the bits of texture coordinates x and y, each
// 32-bit word least significant byte first.

#include <SFML/Graphics/VertexArray.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>

class VertexChecksum
{
  public:
    void add(const sf::Vertex& v)
    {
        for (const float value : {v.position.x, v.position.y})
            addWord(bitsOf(value));
        for (const std::uint8_t channel : {v.color.r, v.color.g, v.color.b, v.color.a})
            addByte(channel);
        for (const float value : {v.texCoords.x, v.texCoords.y})
            addWord(bitsOf(value));
    }

    void add(const sf::VertexArray& vertices)
    {
        for (std::size_t i = 0; i < vertices.getVertexCount(); ++i)
            add(vertices[i]);
    }

    std::uint64_t value() const { return m_hash; }

  private:
    static std::uint32_t bitsOf(float value)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }

    void addByte(std::uint8_t byte)
    {
        m_hash ^= byte;
        m_hash *= 0x100000001b3u;
    }

    void addWord(std::uint32_t word)
    {
        for (int shift = 0; shift < 32; shift += 8)
            addByte(static_cast<std::uint8_t>(word >> shift));
    }

    std::uint64_t m_hash = 0xcbf29ce484222325u;
};
