// The figure generator's unit tests: the exact bits against the step-by-step
// evaluation and a recorded checksum, the vertex counts, and the shape.

#include "pentagon_figure.hpp"
#include "osvinke_facts.hpp"
#include "window_figure.hpp"

#include "step_by_step_pentagon_figure.hpp"
#include "vertex_checksum.hpp"

#include <SFML/Graphics.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace
{
// The count the facts give for a figure of windowFigure::depth. The vertex-count test holds the
// generator and the sum below to it.
constexpr std::size_t rootVertexCount = facts::figureVertexCount;
// tests/support/allocation_ceiling.cpp computes its limit from bytesPerVertex without including
// SFML, so the real vertex size is compared with it here, at compile time.
static_assert(sizeof(sf::Vertex) == facts::bytesPerVertex, "the allocation ceiling sizes the figure's list wrongly");

// Vertices a figure of the given depth appends: 40 per node, 5^0 + ... + 5^depth nodes.
std::size_t figureVertexCount(int depth)
{
    // Depth 2 gives 1 + 5 + 25 = 31 nodes, so 1240 vertices.
    std::size_t nodes = 0;
    std::size_t generation = 1;
    // A negative depth is raised to 0, so the loop always runs at least once and counts the single
    // root node, 40 vertices.
    for (int d = 0; d <= std::max(depth, 0); ++d, generation *= 5)
        nodes += generation;
    return 40 * nodes;
}

// Starts from an empty list, so vertex 0 is the root's first. The defaults are the window's own
// figure, and a test that passes only a depth varies nothing else.
sf::VertexArray buildFigure(int depth, float x = windowFigure::centreX, float y = windowFigure::centreY,
                            float size = windowFigure::size, float angle = windowFigure::angle)
{
    sf::VertexArray vertices(sf::PrimitiveType::Lines);
    appendPentagonFigure(depth, vertices, x, y, size, angle);
    return vertices;
}

// The root figure takes a moment to build, so the tests that read it share one.
const sf::VertexArray& rootFigure()
{
    // Built on the first call and kept until the process ends. It is const, so no test can change
    // what a later one reads.
    static const sf::VertexArray figure = buildFigure(windowFigure::depth);
    return figure;
}

float distance(sf::Vector2f a, sf::Vector2f b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// The point is copied first, so `actual` is evaluated once though both coordinates are read. The
// do-while makes the two expectations one statement, and neither stops the test, so a failure
// reports both coordinates.
#define EXPECT_POINT_NEAR(actual, expectedX, expectedY, tolerance)                                                     \
    do                                                                                                                 \
    {                                                                                                                  \
        const sf::Vector2f point_ = (actual);                                                                          \
        EXPECT_NEAR(point_.x, (expectedX), (tolerance));                                                               \
        EXPECT_NEAR(point_.y, (expectedY), (tolerance));                                                               \
    } while (false)
} // namespace

namespace
{
// Comparing bits is stricter than == on floats: 0.0f and -0.0f differ here, and a NaN equals
// another with the same bits. Copying with memcpy reads the representation without breaking the
// aliasing rules.
std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The floats are compared by representation. The colour's components are integers, for which == is
// already exact.
bool sameBits(const sf::Vertex& a, const sf::Vertex& b)
{
    return bitsOf(a.position.x) == bitsOf(b.position.x) && bitsOf(a.position.y) == bitsOf(b.position.y) &&
           a.color == b.color && bitsOf(a.texCoords.x) == bitsOf(b.texCoords.x) &&
           bitsOf(a.texCoords.y) == bitsOf(b.texCoords.y);
}

// The counts are compared before any vertex is, so that one index is valid in both lists. The
// result carries its own message, for use inside EXPECT_TRUE.
testing::AssertionResult sameVerticesBitForBit(const sf::VertexArray& actual, const sf::VertexArray& expected)
{
    if (actual.getVertexCount() != expected.getVertexCount())
        return testing::AssertionFailure()
               << actual.getVertexCount() << " vertices, expected " << expected.getVertexCount();
    if (actual.getPrimitiveType() != expected.getPrimitiveType())
        return testing::AssertionFailure() << "primitive type changed";
    std::size_t differing = 0;
    std::size_t first = 0;
    // The increment runs only for a vertex that differs, and the test for 0 holds only at the
    // first of them. With differences at 7 and 9, `first` stays 7 and `differing` ends at 2.
    for (std::size_t i = 0; i < actual.getVertexCount(); ++i)
        if (!sameBits(actual[i], expected[i]) && differing++ == 0)
            first = i;
    if (differing == 0)
        return testing::AssertionSuccess();
    const sf::Vertex& a = actual[first];
    const sf::Vertex& e = expected[first];
    // The colour components are 8-bit, which a stream would print as characters; the int casts
    // make them numbers.
    return testing::AssertionFailure() << differing << " vertices differ, the first at " << first << ": ("
                                       << a.position.x << ", " << a.position.y << ") rgba " << int(a.color.r) << ' '
                                       << int(a.color.g) << ' ' << int(a.color.b) << ' ' << int(a.color.a) << " tex ("
                                       << a.texCoords.x << ", " << a.texCoords.y << "), expected (" << e.position.x
                                       << ", " << e.position.y << ")";
}
} // namespace

TEST(PentagonFigure, MatchesTheStepByStepEvaluationBitForBit)
{
    struct Case
    {
        int depth;
        float x, y, size, angle;
        std::size_t existing; // vertices already in the list
    };
    // Besides each depth up to 6 and the window's own, the cases take a negative depth, a tiny and
    // a large size, centres off the window's, and an angle of negative zero. Lists that already
    // hold vertices check that the figure is written after them, at odd offsets as well as after a
    // whole node's worth of 40.
    const Case cases[] = {
        {0, windowFigure::centreX, windowFigure::centreY, windowFigure::size, windowFigure::angle, 0},
        {1, windowFigure::centreX, windowFigure::centreY, windowFigure::size, windowFigure::angle, 3},
        {2, windowFigure::centreX, windowFigure::centreY, windowFigure::size, windowFigure::angle, 0},
        {3, windowFigure::centreX, windowFigure::centreY, windowFigure::size, windowFigure::angle, 1},
        {4, windowFigure::centreX, windowFigure::centreY, windowFigure::size, windowFigure::angle, 0},
        {5, windowFigure::centreX, windowFigure::centreY, windowFigure::size, windowFigure::angle, 7},
        {6, windowFigure::centreX, windowFigure::centreY, windowFigure::size, windowFigure::angle, 0},
        {windowFigure::depth, windowFigure::centreX, windowFigure::centreY, windowFigure::size, windowFigure::angle, 0},
        {windowFigure::depth, windowFigure::centreX, windowFigure::centreY, windowFigure::size, windowFigure::angle,
         40},
        {-4, 12.5f, -3.25f, 9.0f, 1.0f, 2},
        {3, 100.5f, -20.25f, 333.3f, 2.5f, 0},
        {4, 0.0f, 0.0f, 1e-3f, -1.0f, 5},
        {2, 1e4f, -1e4f, 1e3f, 100.0f, 0},
        {5, 640.0f, 480.0f, 250.0f, -0.0f, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " at (" << c.x << ", " << c.y << "), size " << c.size
                                        << ", angle " << c.angle << ", after " << c.existing);
        sf::VertexArray actual(sf::PrimitiveType::Lines);
        sf::VertexArray expected(sf::PrimitiveType::Lines);
        for (std::size_t i = 0; i < c.existing; ++i)
        {
            // Both lists get the same prefix. Each vertex has its own x, and the colour and
            // texture coordinates are not the figure's, so a generator that wrote over the prefix
            // would show up in the comparison below.
            const sf::Vertex v{{static_cast<float>(i), -1.0f}, sf::Color(1, 2, 3, 4), {5.0f, 6.0f}};
            actual.append(v);
            expected.append(v);
        }
        appendPentagonFigure(c.depth, actual, c.x, c.y, c.size, c.angle);
        appendPentagonFigureStepByStep(c.depth, expected, c.x, c.y, c.size, c.angle);
        EXPECT_TRUE(sameVerticesBitForBit(actual, expected));
    }
}

TEST(PentagonFigure, WindowFigureHasTheRecordedChecksum)
{
    // Fatal, because a checksum recorded for another figure says nothing about this one; the test
    // ends here before the figure is compared.
    ASSERT_TRUE(facts::figureRecordIsCurrent) << "src/window_figure.hpp describes another figure than "
                                                 "tests/support/figure_record.hpp: run scripts/record-figure";
    // Recorded from the step-by-step evaluation, which every build of the
    // generator must match bit for bit, GCC's, Clang's and MinGW-w64's alike.
    // A compiler flag or maths library that moves a single rounding changes it.
    VertexChecksum checksum;
    checksum.add(rootFigure());
    // The streamed value appears only on failure, in hexadecimal with its 0x prefix.
    EXPECT_EQ(checksum.value(), facts::figureChecksum) << std::hex << std::showbase << checksum.value();
}

TEST(PentagonFigure, AppendsTenTimesFiveToTheDepthPlusOneLessOneVertices)
{
    struct Case
    {
        int depth;
        std::size_t vertices;
    };
    // Written out by hand from 10 * (5^(depth + 1) - 1), for example 10 * (125 - 1) = 1240 at
    // depth 2. Negative depths count as depth 0.
    const Case cases[] = {
        {-3, 40}, {-1, 40}, {0, 40}, {1, 240}, {2, 1240}, {6, 781240}, {windowFigure::depth, rootVertexCount}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.depth);
        // Three counts must agree with the table: the list as built, this file's own sum, which
        // the walker below relies on for its offsets, and the count the generator itself reports.
        EXPECT_EQ(buildFigure(c.depth).getVertexCount(), c.vertices);
        EXPECT_EQ(figureVertexCount(c.depth), c.vertices);
        EXPECT_EQ(pentagonFigureVertexCount(c.depth), c.vertices);
    }
}

TEST(PentagonFigure, NegativeDepthDrawsTheSameSingleNodeAsDepthZero)
{
    const sf::VertexArray zero = buildFigure(0);
    const sf::VertexArray negative = buildFigure(-5);
    // Fatal, since the loop below uses one index for both lists.
    ASSERT_EQ(negative.getVertexCount(), zero.getVertexCount());
    for (std::size_t i = 0; i < zero.getVertexCount(); ++i)
        EXPECT_EQ(negative[i].position, zero[i].position) << "vertex " << i;
}

TEST(PentagonFigure, AppendingKeepsTheVerticesAlreadyInTheList)
{
    // Every field differs between these three and from the figure's plain yellow vertices, so an
    // overwritten or shifted vertex is noticed whichever field it shows in.
    const sf::Vertex existing[] = {
        sf::Vertex{{1.0f, 2.0f}, sf::Color::Red, {3.0f, 4.0f}},
        sf::Vertex{{5.0f, 6.0f}, sf::Color::Blue, {7.0f, 8.0f}},
        sf::Vertex{{-9.0f, 10.5f}, sf::Color::Green, {0.25f, 0.5f}},
    };
    sf::VertexArray vertices(sf::PrimitiveType::Lines);
    for (const sf::Vertex& v : existing)
        vertices.append(v);

    appendPentagonFigure(2, vertices, 100.0f, 120.0f, 30.0f, 0.5f);
    // The same arguments on an empty list give what must follow the three existing vertices: 3 +
    // 1240 = 1243 in all.
    const sf::VertexArray fresh = buildFigure(2, 100.0f, 120.0f, 30.0f, 0.5f);

    ASSERT_EQ(vertices.getVertexCount(), std::size(existing) + fresh.getVertexCount());
    for (std::size_t i = 0; i < std::size(existing); ++i)
    {
        EXPECT_EQ(vertices[i].position, existing[i].position);
        EXPECT_EQ(vertices[i].color, existing[i].color);
        EXPECT_EQ(vertices[i].texCoords, existing[i].texCoords);
    }
    for (std::size_t i = 0; i < fresh.getVertexCount(); ++i)
        EXPECT_EQ(vertices[std::size(existing) + i].position, fresh[i].position) << "vertex " << i;
    EXPECT_EQ(vertices.getPrimitiveType(), sf::PrimitiveType::Lines);
}

// A depth whose vertex count no size_t holds, on a list that already has
// vertices, so that the count and the list's size together would wrap round
// to a small size: refused before anything is written, the list kept.
TEST(PentagonFigure, AFigureTooLargeForTheListIsRefusedAndTheListKept)
{
    sf::VertexArray vertices(sf::PrimitiveType::Lines);
    for (const float x : {1.0f, 2.0f, 3.0f})
        vertices.append(sf::Vertex{{x, -x}, sf::Color::Red, {0.0f, 0.0f}});
    // Depth 40 would need 10 * (5^41 - 1) vertices, about 4.5e29, where a 64-bit size_t ends near
    // 1.8e19.
    EXPECT_THROW(appendPentagonFigure(40, vertices, 100.0f, 120.0f, 30.0f, 0.5f), std::length_error);
    ASSERT_EQ(vertices.getVertexCount(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(vertices[i].position, (sf::Vector2f{static_cast<float>(i + 1), -static_cast<float>(i + 1)}));
}

TEST(PentagonFigure, RootFigureStartsWithTheRootOutlineFacingAwayFromChildZero)
{
    const sf::VertexArray& figure = rootFigure();
    // Fatal, so that the sample indices below are read only from a figure of the full count.
    ASSERT_EQ(figure.getVertexCount(), rootVertexCount);

    for (const figureRecord::Sample& e : figureRecord::samples)
    {
        SCOPED_TRACE(e.index);
        EXPECT_POINT_NEAR(figure[e.index].position, e.x, e.y, 0.001f);
    }
}

TEST(PentagonFigure, EveryVertexIsYellowWithZeroTextureCoordinates)
{
    const sf::VertexArray& figure = rootFigure();
    std::size_t wrongColour = 0;
    std::size_t wrongTexCoords = 0;
    for (std::size_t i = 0; i < figure.getVertexCount(); ++i)
    {
        // Each comparison adds 1 or 0, so a wrong colour throughout the figure gives one failure
        // with a total, not one for each vertex.
        wrongColour += figure[i].color != sf::Color(facts::yellow.r, facts::yellow.g, facts::yellow.b, 255);
        wrongTexCoords += figure[i].texCoords != sf::Vector2f(0.0f, 0.0f);
    }
    EXPECT_EQ(wrongColour, 0u);
    EXPECT_EQ(wrongTexCoords, 0u);
}

TEST(PentagonFigure, RootFigureLiesInsideTheWindowWithTheKnownExtent)
{
    // The smallest upright rectangle around all the vertices, so one stray vertex is enough to
    // move an edge.
    const sf::FloatRect bounds = rootFigure().getBounds();
#if SFML_VERSION_MAJOR >= 3
    // SFML 3 gives a rectangle as two vectors, SFML 2 as four numbers; both branches leave the
    // same two names for the checks below.
    const sf::Vector2f topLeft = bounds.position, extent = bounds.size;
#else
    const sf::Vector2f topLeft(bounds.left, bounds.top);
    const sf::Vector2f extent(bounds.width, bounds.height);
#endif
    EXPECT_NEAR(topLeft.x, facts::figureLeft, 0.05);
    EXPECT_NEAR(topLeft.x + extent.x, facts::figureRight, 0.05);
    EXPECT_NEAR(topLeft.y, facts::figureTop, 0.05);
    EXPECT_NEAR(topLeft.y + extent.y, facts::figureBottom, 0.05);
}

namespace
{
// Walks a figure by the layout its vertices follow: a node's outline k, then the
// whole subtree of child k, for k = 0 ... 4. Checks each node's geometry against
// its parent and returns the node's centre, estimated from its corners.
class FigureWalker
{
  public:
    // Keeps a reference, not a copy: the list must outlive the walker.
    explicit FigureWalker(const sf::VertexArray& vertices) : m_vertices(vertices) {}

    // `first` is the index of the node's first vertex and `depth` the number of generations below
    // it. Each call checks its five outlines and calls itself for the child after each, then
    // returns the centre for the parent to place it by. At depth 1 a child spans 40 vertices, so
    // the outlines start at 0, 48, 96, 144 and 192, and the node ends at 240.
    sf::Vector2f checkNode(std::size_t first, int depth, float expectedRadius)
    {
        ++m_nodes;
        // The case for depth 0 is needed: figureVertexCount(-1) is 40, not 0, and would send a
        // leaf's outlines into its neighbours' vertices.
        const std::size_t childSpan = depth > 0 ? figureVertexCount(depth - 1) : 0;
        const std::size_t outlineStride = 8 + childSpan;

        // Taken from outline 0 alone; the other four outlines are then measured against this same
        // centre.
        const sf::Vector2f centre = cornerCentre(first);
        for (int k = 0; k < 5; ++k)
        {
            SCOPED_TRACE(testing::Message() << "node at " << first << ", outline " << k);
            const std::size_t outline = first + static_cast<std::size_t>(k) * outlineStride;

            // Four joined edges of one regular pentagon of the expected circumradius.
            const float edge = 2.0f * expectedRadius * std::sin(0.6283185f);
            for (std::size_t j = 0; j < 4; ++j)
            {
                const sf::Vector2f from = m_vertices[outline + 2 * j].position;
                const sf::Vector2f to = m_vertices[outline + 2 * j + 1].position;
                // The side of a regular pentagon is 2 R sin 36°, and 0.6283185 is 36° in radians.
                // A radius of 57.3 gives a side of about 67.3.
                EXPECT_NEAR(distance(from, to), edge, tolerance(edge));
                EXPECT_NEAR(distance(from, centre), expectedRadius, tolerance(expectedRadius));
                // Edge j starts at the very corner where edge j - 1 ended, vertex 2j against 2j -
                // 1, with no tolerance.
                if (j > 0)
                {
                    EXPECT_EQ(from, m_vertices[outline + 2 * j - 1].position);
                }
            }

            // Every outline passes through the same five corners as outline 0.
            for (std::size_t j = 0; j < 4; ++j)
                EXPECT_LT(nearestCorner(first, m_vertices[outline + 2 * j].position), tolerance(expectedRadius));

            // A leaf has no child to check, but its remaining outlines still need their turn, so
            // the loop goes on.
            if (depth <= 0)
                continue;

            // Child k sits outside the one edge this outline leaves out, at the
            // golden ratio times the parent's size, and is smaller by 2 cos 36° + 1.
            const sf::Vector2f gapStart = m_vertices[outline + 7].position;
            // The outline's last vertex and its first are the two ends of the missing fifth edge.
            const sf::Vector2f gapEnd = m_vertices[outline].position;
            const sf::Vector2f gapMiddle((gapStart.x + gapEnd.x) / 2.0f, (gapStart.y + gapEnd.y) / 2.0f);

            // Turns the circumradius back into the size the generator was given: for the root of
            // the test below, 57.3 becomes 150 again. The distance to a child is 2 * 150 * cos
            // 36°, about 242.7.
            const float size = expectedRadius * scaleFactor;
            const float childRadius = expectedRadius / scaleFactor;
            // The child's subtree begins right after the outline's 8 vertices.
            const sf::Vector2f child = checkNode(outline + 8, depth - 1, childRadius);

            const float childDistance = distance(child, centre);
            EXPECT_NEAR(childDistance, 2.0f * size * std::cos(0.6283185f), tolerance(size));
            const sf::Vector2f toGap(gapMiddle.x - centre.x, gapMiddle.y - centre.y);
            const sf::Vector2f toChild(child.x - centre.x, child.y - centre.y);
            // Cross and dot product together give the signed angle between the two directions,
            // whatever their lengths. The sign of the dot product alone tells a child on the
            // opposite side, which gets its own message.
            const float cross = toGap.x * toChild.y - toGap.y * toChild.x;
            const float dot = toGap.x * toChild.x + toGap.y * toChild.y;
            EXPECT_GT(dot, 0.0f) << "child " << k << " is not on the side of the missing edge";
            EXPECT_NEAR(std::atan2(cross, dot), 0.0f, 1e-3f) << "child " << k << " is off the missing edge's axis";
        }
        return centre;
    }

    int nodes() const { return m_nodes; }

    // 2 cos 36° + 1, the golden ratio squared. Public because the test also needs it to turn the
    // root's size into a radius.
    static constexpr float scaleFactor = 2.618034f;

  private:
    // Mostly relative, with a small fixed part so that the allowance does not vanish for the
    // smallest nodes. A length of 150 may be off by 0.01502.
    static float tolerance(float length) { return 1e-4f * length + 2e-5f; }

    // Outline 0 of the node at `first` visits its corners at vertices 0, 1, 3, 5 and 7.
    sf::Vector2f corner(std::size_t first, std::size_t m) const
    {
        // Vertices 2, 4 and 6 repeat corners 1, 2 and 3. Corner 0 needs its own case because 2 * m
        // - 1 is unsigned and would wrap round to a huge index.
        return m_vertices[first + (m == 0 ? 0 : 2 * m - 1)].position;
    }

    sf::Vector2f cornerCentre(std::size_t first) const
    {
        sf::Vector2f sum;
        for (std::size_t m = 0; m < 5; ++m)
            sum += corner(first, m);
        // The corners of a regular pentagon average to its centre, however it is turned.
        return sum / 5.0f;
    }

    // Measures against outline 0's corners without saying which one matched, so an outline may
    // start at any of the five.
    float nearestCorner(std::size_t first, sf::Vector2f point) const
    {
        float best = INFINITY;
        for (std::size_t m = 0; m < 5; ++m)
            best = std::min(best, distance(point, corner(first, m)));
        return best;
    }

    const sf::VertexArray& m_vertices;
    // Adds up over all calls and is never set back, so a walker serves for one walk.
    int m_nodes = 0;
};
} // namespace

TEST(PentagonFigure, EveryNodeIsAPentagonWithItsChildrenOutsideTheEdgesItsOutlinesLeaveOut)
{
    constexpr int depth = 3;
    const sf::VertexArray figure = buildFigure(depth, 400.0f, 300.0f, 150.0f, 0.3f);
    FigureWalker walker(figure);
    // The walker takes a circumradius where the generator takes a size, hence the division: 150 /
    // 2.618034 is about 57.3.
    const sf::Vector2f centre = walker.checkNode(0, depth, 150.0f / FigureWalker::scaleFactor);
    // Each node counts itself once, so 156 shows that the walk reached every generation, 156 * 40
    // = 6240 vertices.
    EXPECT_EQ(walker.nodes(), 1 + 5 + 25 + 125);
    EXPECT_NEAR(centre.x, 400.0f, 1e-3f);
    EXPECT_NEAR(centre.y, 300.0f, 1e-3f);
}

TEST(PentagonFigure, RootOutlinesAreRotatedByTheAngle)
{
    // Turning the root turns every vertex about the centre by the same angle.
    const float turn = 0.4f;
    const sf::VertexArray plain =
        buildFigure(1, windowFigure::centreX, windowFigure::centreY, windowFigure::size, 0.0f);
    const sf::VertexArray turned =
        buildFigure(1, windowFigure::centreX, windowFigure::centreY, windowFigure::size, turn);
    ASSERT_EQ(turned.getVertexCount(), plain.getVertexCount());
    for (std::size_t i = 0; i < plain.getVertexCount(); ++i)
    {
        // The offset from the centre is what turns; the centre itself stays. An offset of (1, 0)
        // turned by 0.4 becomes about (0.921, 0.389).
        const float dx = plain[i].position.x - windowFigure::centreX;
        const float dy = plain[i].position.y - windowFigure::centreY;
        const float x = windowFigure::centreX + dx * std::cos(turn) - dy * std::sin(turn);
        const float y = windowFigure::centreY + dx * std::sin(turn) + dy * std::cos(turn);
        // Looser than a bit comparison, because the turn worked out here rounds differently from
        // an angle handed to the generator.
        EXPECT_POINT_NEAR(turned[i].position, x, y, 2e-3f);
    }
}
