// The Debian package as a user gets it: its fields and files, what lintian
// and desktop-file-validate make of it, and the packaged program itself run
// from an unpacked copy.

#include "osvinke_facts.hpp"
#include "round_trip.hpp"
#include "x_windows.hpp"

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <iterator>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace harness;
namespace fs = std::filesystem;

namespace
{
struct Result
{
    bool succeeded;
    std::string output;
    std::string error;
};

Result run(const std::vector<std::string>& command, const std::vector<std::string>& environment = {})
{
    Process process(command, "", environment);
    const std::optional<ExitStatus> status = process.waitForExit(120s);
    return {status && status->exited && status->code == 0, process.standardOutput(), process.standardError()};
}

// A folder of the test's own, removed with everything in it afterwards.
class TemporaryFolder
{
  public:
    TemporaryFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "osvinke-package-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TemporaryFolder() { fs::remove_all(m_path); }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
};

const std::string package = OSVINKE_PACKAGE;

const char* const programPath = "usr/bin/osvinke";
const char* const desktopEntryPath = "usr/share/applications/osvinke.desktop";
const char* const iconPath = "usr/share/icons/hicolor/scalable/apps/osvinke.svg";
const char* const metainfoPath = "usr/share/metainfo/osvinke.metainfo.xml";

class UnpackedPackage : public testing::Test
{
  protected:
    void SetUp() override
    {
        const Result unpacked = run({DPKG_DEB_EXECUTABLE, "--extract", package, root.path().string()});
        ASSERT_TRUE(unpacked.succeeded) << unpacked.error;
    }

    TemporaryFolder root;
};
} // namespace

TEST(DebianPackage, ListsTheProgramItsDesktopEntryIconAndDocuments)
{
    const Result listing = run({DPKG_DEB_EXECUTABLE, "--contents", package});
    ASSERT_TRUE(listing.succeeded) << listing.error;
    for (const char* path : {programPath, desktopEntryPath, iconPath, metainfoPath, "usr/share/man/man1/osvinke.1.gz",
                             "usr/share/doc/osvinke/copyright", "usr/share/doc/osvinke/changelog.gz"})
        EXPECT_NE(listing.output.find(std::string(" ./") + path + "\n"), std::string::npos) << path;
    EXPECT_EQ(listing.output.find("/usr/local"), std::string::npos);
    EXPECT_EQ(listing.output.find("/lib"), std::string::npos) << "nothing but the program is installed";
}

TEST(DebianPackage, DescribesItselfAndDependsOnTheLibrariesItLinks)
{
    struct Field
    {
        const char* name;
        const char* expected; // a part of the value
    };
    const Field fields[] = {
        {"Package", "osvinke"},
        {"Version", facts::version},
        {"Section", "graphics"},
        {"Maintainer", "<"},
        {"Description", "self-similar figure of yellow pentagons\n "},
        // Found by dpkg-shlibdeps in the binary, not written by hand: Debian's
        // SFML, or what an SFML built into the program links.
#if OSVINKE_SFML_FROM_DEBIAN
        {"Depends", "libsfml-graphics" OSVINKE_SFML_VERSION},
        {"Depends", "libsfml-window" OSVINKE_SFML_VERSION},
#else
        {"Depends", "libx11-6"},
        {"Depends", "libxrandr2 (>= "},
        {"Depends", "libudev1 (>= "},
#endif
        {"Depends", "libc6 (>= "},
    };
    for (const Field& field : fields)
    {
        SCOPED_TRACE(field.name);
        const Result value = run({DPKG_DEB_EXECUTABLE, "--field", package, field.name});
        ASSERT_TRUE(value.succeeded) << value.error;
        EXPECT_NE(value.output.find(field.expected), std::string::npos) << value.output;
    }
    // Nothing more than the program asks of the system: no relation that
    // dpkg-shlibdeps did not find, and no field that would make the package
    // essential to the system or take another package's place.
    const Result control = run({DPKG_DEB_EXECUTABLE, "--field", package});
    ASSERT_TRUE(control.succeeded) << control.error;
    ASSERT_NE(control.output.find("\nPackage: osvinke\n"), std::string::npos) << control.output;
    for (const char* absent : {"Pre-Depends", "Recommends", "Suggests", "Conflicts", "Breaks", "Replaces", "Provides",
                               "Enhances", "Essential", "Protected"})
        EXPECT_EQ(control.output.find("\n" + std::string(absent) + ":"), std::string::npos) << control.output;
#if !OSVINKE_SFML_FROM_DEBIAN
    const Result depends = run({DPKG_DEB_EXECUTABLE, "--field", package, "Depends"});
    EXPECT_EQ(depends.output.find("libsfml"), std::string::npos) << "SFML is linked in, yet " << depends.output;
#endif
}

TEST(DebianPackage, HasNoLintianErrorsOrWarnings)
{
    // Lintian leaves a file of its own in the temporary folder each time.
    const TemporaryFolder scratch;
    const Result report =
        run({LINTIAN_EXECUTABLE, "--fail-on", "error,warning", package}, {"TMPDIR=" + scratch.path().string()});
    // Lintian from Debian 13 on passes AppStream's own findings on as this
    // one warning, which the listing's test narrows down to the homepage the
    // project does not have yet; older Lintian does not know the tag.
    const std::string accepted = "W: osvinke: appstream-metadata-validation-failed ";
    bool acceptedOnly = false;
    std::istringstream lines(report.output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0)
        {
            EXPECT_EQ(line.rfind(accepted, 0), 0u) << report.output;
            acceptedOnly = true;
        }
    EXPECT_TRUE(report.succeeded || acceptedOnly) << report.output << report.error;
}

TEST_F(UnpackedPackage, ProgramIsPositionIndependentWithFullRelro)
{
    const std::string program = (root.path() / programPath).string();
    const auto readelf = [&](const char* option) {
        const Result shown = run({READELF_EXECUTABLE, "--wide", option, program});
        EXPECT_TRUE(shown.succeeded) << shown.error;
        return shown.output;
    };
    EXPECT_NE(readelf("--file-header").find("DYN (Position-Independent Executable file)"), std::string::npos);
    EXPECT_NE(readelf("--program-headers").find("GNU_RELRO"), std::string::npos) << "no read-only relocations";

    // Full RELRO needs every symbol bound at start, which DT_FLAGS_1 says with NOW.
    const std::string dynamic = readelf("--dynamic");
    const std::size_t flags = dynamic.find("(FLAGS_1)");
    ASSERT_NE(flags, std::string::npos) << dynamic;
    const std::string flagsLine = dynamic.substr(flags, dynamic.find('\n', flags) - flags);
    EXPECT_NE(flagsLine.find(" NOW"), std::string::npos) << flagsLine;
    EXPECT_NE(flagsLine.find(" PIE"), std::string::npos) << flagsLine;
}

TEST_F(UnpackedPackage, DesktopEntryIsValidAndStartsTheProgramOutsideATerminal)
{
    const fs::path entry = root.path() / desktopEntryPath;
    const Result validated = run({DESKTOP_FILE_VALIDATE_EXECUTABLE, entry.string()});
    EXPECT_TRUE(validated.succeeded) << validated.output << validated.error;
    EXPECT_EQ(validated.output, "");

    const std::string text = readFile(entry.string());
    for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=OSVINKE\n", "\nExec=osvinke\n",
                             "\nIcon=osvinke\n", "\nTerminal=false\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_NE(text.find("\nCategories=Graphics;"), std::string::npos);
    // What a menu's search finds it by, besides its name.
    const std::size_t keywords = text.find("\nKeywords=");
    ASSERT_NE(keywords, std::string::npos) << "no Keywords";
    const std::string listed = text.substr(keywords + 10, text.find('\n', keywords + 1) - keywords - 10);
    for (const char* keyword : {"pentagon;", "fractal;"})
        EXPECT_NE((";" + listed).find(std::string(";") + keyword), std::string::npos) << listed;
    // The menu's tooltip.
    const std::size_t comment = text.find("\nComment=");
    ASSERT_NE(comment, std::string::npos) << "no Comment";
    EXPECT_NE(text[comment + 9], '\n') << "an empty Comment";
}

TEST_F(UnpackedPackage, SoftwareCentresFindAValidListingThatLaunchesTheDesktopEntry)
{
    const fs::path metainfo = root.path() / metainfoPath;
    const Result validated = run({APPSTREAMCLI_EXECUTABLE, "validate", "--no-net", "--pedantic", metainfo.string()});
    // Every finding at every level, as "tag detail": "W: id:line: tag detail".
    std::vector<std::string> findings;
    std::istringstream lines(validated.output);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 3 && std::string("EWIP").find(line[0]) != std::string::npos && line.compare(1, 2, ": ") == 0)
        {
            const std::size_t location = line.find(": ", 3);
            findings.push_back(location == std::string::npos ? line : line.substr(location + 2));
        }
    // The project has no homepage yet: that is for its owner to decide, like
    // the maintainer's address, and AppStream 1.0 asks for one. AppStream
    // before 1.0 does not know the <developer> tag, which 1.0 asks for in the
    // place of <developer_name>.
    const std::vector<std::string> accepted{"url-homepage-missing", "unknown-tag developer"};
    for (const std::string& finding : findings)
        EXPECT_NE(std::find(accepted.begin(), accepted.end(), finding), accepted.end()) << validated.output;
    // A failure that names no finding is the validator's own.
    EXPECT_TRUE(validated.succeeded || !findings.empty()) << validated.output << validated.error;

    const std::string text = readFile(metainfo.string());
    for (const char* element :
         {"<component type=\"desktop-application\">", "<launchable type=\"desktop-id\">osvinke.desktop</launchable>",
          "<metadata_license>CC0-1.0</metadata_license>", "<project_license>LicenseRef-proprietary</project_license>",
          "<categories>\n    <category>Graphics</category>\n  </categories>",
          "<summary>A self-similar figure of yellow pentagons</summary>",
          // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): the version joins the literal
          "<release version=\"" OSVINKE_VERSION "\""})
        EXPECT_NE(text.find(element), std::string::npos) << element;
}

TEST_F(UnpackedPackage, ChangelogManualPageAndListingNameThePackagesVersion)
{
    const Result field = run({DPKG_DEB_EXECUTABLE, "--field", package, "Version"});
    ASSERT_TRUE(field.succeeded) << field.error;
    const std::string version = field.output.substr(0, field.output.find('\n'));
    ASSERT_FALSE(version.empty());

    const Result changelog =
        run({GZIP_EXECUTABLE, "-dc", (root.path() / "usr/share/doc/osvinke/changelog.gz").string()});
    ASSERT_TRUE(changelog.succeeded) << changelog.error;
    EXPECT_EQ(changelog.output.rfind("osvinke (" + version + ") ", 0), 0u) << changelog.output;

    const Result manual = run({GZIP_EXECUTABLE, "-dc", (root.path() / "usr/share/man/man1/osvinke.1.gz").string()});
    ASSERT_TRUE(manual.succeeded) << manual.error;
    const std::string title = manual.output.substr(0, manual.output.find('\n'));
    EXPECT_EQ(title.rfind(".TH OSVINKE 1 ", 0), 0u) << title;
    EXPECT_NE(title.find(" \"osvinke " + version + "\" "), std::string::npos) << title;
    // whatis and apropos read the NAME line as "name \- description", the
    // dash escaped so that it is no hyphen.
    const std::size_t name = manual.output.find("\n.SH NAME\n");
    ASSERT_NE(name, std::string::npos) << "no NAME section";
    const std::string nameLine = manual.output.substr(name + 10, manual.output.find('\n', name + 10) - name - 10);
    EXPECT_EQ(nameLine.rfind("osvinke \\- ", 0), 0u) << nameLine;
    EXPECT_GT(nameLine.size(), 11u) << "no description after the name";

    const std::string metainfo = readFile((root.path() / metainfoPath).string());
    EXPECT_NE(metainfo.find("<release version=\"" + version + "\""), std::string::npos) << metainfo;
}

TEST_F(UnpackedPackage, EveryProgramTheListingProvidesIsInThePackage)
{
    const std::string metainfo = readFile((root.path() / metainfoPath).string());
    const std::string open = "<binary>";
    const std::string close = "</binary>";
    std::size_t provided = 0;
    for (std::size_t at = metainfo.find(open); at != std::string::npos; at = metainfo.find(open, at + 1))
    {
        const std::size_t start = at + open.size();
        const std::string binary = metainfo.substr(start, metainfo.find(close, start) - start);
        const fs::path program = root.path() / "usr/bin" / binary;
        EXPECT_TRUE(fs::is_regular_file(program)) << binary << " is not in /usr/bin";
        EXPECT_NE(fs::status(program).permissions() & fs::perms::others_exec, fs::perms::none) << binary;
        ++provided;
    }
    EXPECT_GE(provided, 1u) << "the listing provides no program";
}

namespace
{
// Every number in `text` after `key` (an SVG attribute's value, say).
std::vector<double> numbersAfter(const std::string& text, const std::string& key)
{
    std::vector<double> numbers;
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
    {
        const std::size_t start = at + key.size();
        std::istringstream values(text.substr(start, text.find('"', start) - start));
        std::string word;
        while (std::getline(values, word, ' '))
        {
            std::istringstream pair(word);
            for (std::string number; std::getline(pair, number, ',');)
                if (!number.empty())
                    numbers.push_back(std::stod(number));
        }
    }
    return numbers;
}
} // namespace

// As the desktop draws it: a black tile the size of the canvas, and the
// figure's yellow outlines across most of it, so that the icon does not
// shrink to a speck among others.
TEST_F(UnpackedPackage, IconIsYellowLinesOnBlackFillingItsCanvas)
{
    const std::string icon = readFile((root.path() / iconPath).string());
    EXPECT_EQ(icon.rfind("<?xml", 0), 0u);
    EXPECT_NE(icon.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    EXPECT_NE(icon.find("fill=\"#000000\""), std::string::npos);
    EXPECT_NE(icon.find("stroke=\"#ffff00\""), std::string::npos);

    const std::vector<double> canvas = numbersAfter(icon, "viewBox=\"");
    ASSERT_EQ(canvas.size(), 4u) << "no single viewBox";
    const double left = canvas[0];
    const double top = canvas[1];
    const double width = canvas[2];
    const double height = canvas[3];
    EXPECT_EQ(numbersAfter(icon, "<rect width=\""), std::vector<double>{width}) << "the tile is not the canvas's width";
    const std::vector<double> heights = numbersAfter(icon, " height=\"");
    ASSERT_FALSE(heights.empty()) << "no height";
    EXPECT_EQ(heights.back(), height) << "the tile is not the canvas's height";
    // A square tile with slightly rounded corners, as the other icons of a
    // menu are: neither a disc nor a rounded blob.
    for (const char* radius : {" rx=\"", " ry=\""})
        for (const double corner : numbersAfter(icon, radius))
            EXPECT_LE(corner, width / 8) << "the tile's corners are rounded by " << corner;
    for (const char* round : {"<circle", "<ellipse"})
        EXPECT_EQ(icon.find(round), std::string::npos) << round;

    const std::vector<double> points = numbersAfter(icon, "points=\"");
    ASSERT_GE(points.size(), 10u) << "no pentagon";
    double minX = points[0];
    double maxX = points[0];
    double minY = points[1];
    double maxY = points[1];
    for (std::size_t i = 0; i + 1 < points.size(); i += 2)
    {
        minX = std::min(minX, points[i]);
        maxX = std::max(maxX, points[i]);
        minY = std::min(minY, points[i + 1]);
        maxY = std::max(maxY, points[i + 1]);
    }
    EXPECT_GE(minX, left);
    EXPECT_LE(maxX, left + width);
    EXPECT_GE(minY, top);
    EXPECT_LE(maxY, top + height);
    EXPECT_GE(maxX - minX, 0.75 * width) << "the drawing spans " << maxX - minX << " of " << width;
    EXPECT_GE(maxY - minY, 0.75 * height) << "the drawing spans " << maxY - minY << " of " << height;
}

// What a menu shows: an entry that no desktop hides, in one of the main
// categories that freedesktop.org registers for menus, which every desktop's
// menu has.
TEST_F(UnpackedPackage, DesktopEntryIsShownInTheMenu)
{
    const std::string text = readFile((root.path() / desktopEntryPath).string());
    for (const char* hiding : {"\nNoDisplay=true", "\nHidden=true", "\nOnlyShowIn=", "\nNotShowIn=", "\nTryExec="})
        EXPECT_EQ(text.find(hiding), std::string::npos) << hiding;
    const std::size_t at = text.find("\nCategories=");
    ASSERT_NE(at, std::string::npos);
    const std::string categories = ";" + text.substr(at + 12, text.find('\n', at + 1) - at - 12);
    const char* const mainCategories[] = {"AudioVideo", "Audio",    "Video",   "Development", "Education",
                                          "Game",       "Graphics", "Network", "Office",      "Science",
                                          "Settings",   "System",   "Utility"};
    EXPECT_TRUE(std::any_of(
        std::begin(mainCategories), std::end(mainCategories),
        [&](const char* main) { return categories.find(";" + std::string(main) + ";") != std::string::npos; }))
        << "no main category in " << categories;
}

// The packaged program, started as a user starts it: it opens its window
// and ends on Escape, and it says why it cannot start where there is no
// display; the manual page's EXIT STATUS names exactly the statuses it gave.
TEST_F(UnpackedPackage, ProgramEndsWithTheStatusesItsManualPageGives)
{
    const fs::path program = root.path() / programPath;
    ASSERT_TRUE(fs::is_regular_file(program));
    EXPECT_NE(fs::status(program).permissions() & fs::perms::others_exec, fs::perms::none);
    std::vector<int> statuses;

    {
        const Xvfb server(1280, 1024);
        RoundTrip run({program.string()}, server);
        ASSERT_TRUE(run.shown()) << run.said();
        const std::optional<ExitStatus> status = run.press(XK_Escape);
        ASSERT_TRUE(status && status->exited) << "still running, or ended by a signal";
        statuses.push_back(status->code);
    }
    {
        Process process(program.string(), "");
        const std::optional<ExitStatus> status = process.waitForExit();
        ASSERT_TRUE(status && status->exited) << "still running, or ended by a signal";
        statuses.push_back(status->code);
        EXPECT_EQ(process.standardError().rfind("OSVINKE: ", 0), 0u) << process.standardError();
    }
    EXPECT_EQ(statuses, (std::vector<int>{0, 1}));

    const Result manual = run({GZIP_EXECUTABLE, "-dc", (root.path() / "usr/share/man/man1/osvinke.1.gz").string()});
    ASSERT_TRUE(manual.succeeded) << manual.error;
    const std::size_t section = manual.output.find(".SH EXIT STATUS\n");
    ASSERT_NE(section, std::string::npos) << "no EXIT STATUS section";
    const std::size_t start = section + 16;
    const std::string text = manual.output.substr(start, manual.output.find("\n.SH ", start) - start);
    // Each clause of the section begins with its status.
    std::vector<int> listed;
    for (std::size_t at = 0; at < text.size(); ++at)
        if ((at == 0 || text[at - 1] == '\n' || (at >= 2 && text.compare(at - 2, 2, "; ") == 0)) &&
            std::isdigit(static_cast<unsigned char>(text[at])))
            listed.push_back(std::stoi(text.substr(at)));
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(listed, statuses) << text;
}
