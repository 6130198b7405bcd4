// geodot-cli info --position: a tab-separated line per photo that scripts can split, the
// positions those of an independent reader.
#include <gtest/gtest.h>

#include "cli/CliFixture.h"

namespace {

class CliPosition : public CliFixture {
protected:
    // The path as given to the command, which prints it back unchanged.
    static std::string fixture(const std::string& name) { return (kFixtures / name).string(); }

    // Splits on every tab and keeps empty fields. For example, "a\t\t" gives "a", "", "" — three
    // fields — so a file without a position still counts three. The vector starts with one empty
    // field, so an empty line yields one field rather than none.
    static std::vector<std::string> fields(const std::string& line) {
        std::vector<std::string> out(1);
        for (char c : line)
            if (c == '\t')
                out.emplace_back();
            else
                out.back() += c;
        return out;
    }
};

TEST_F(CliPosition, PrintsEachFileAsGivenWithItsLatitudeAndLongitude) {
    // The names are printed as given, "./" included.
    const std::string west = (kFixtures / "." / "dji-fc6310r-le-gps-xmp.jpg").string();
    const Result r = run({"info", "--position", west, fixture("google-pixel-le-gps.jpg"),
                          fixture("canon-powershot-s40-le-thumb.jpg"),
                          fixture("nomake-be-gps-unicode-usercomment.jpg"),
                          fixture("flir-vuepro640-le-gps-srational-flir-app1.jpg")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Each line is the name, a tab, the signed latitude and longitude to six decimals. A file
    // without a position keeps both tabs, with empty fields around them.
    EXPECT_EQ(r.out, west + "\t55.261333\t-1.877662\n" +
                         fixture("google-pixel-le-gps.jpg") + "\t50.299603\t14.820294\n" +
                         fixture("canon-powershot-s40-le-thumb.jpg") + "\t\t\n" +
                         fixture("nomake-be-gps-unicode-usercomment.jpg") + "\t43.687394\t-85.483519\n" +
                         // 0° south and west, as a camera without a fix writes it: no sign
                         fixture("flir-vuepro640-le-gps-srational-flir-app1.jpg") + "\t0.000000\t0.000000\n");
}

TEST_F(CliPosition, FilesThatCannotBeReadAreReportedAndTheOthersStillListed) {
    const std::string missing = (dir_ / "missing.jpg").string();
    const Result r = run({"info", "--position", fixture("google-pixel-le-gps.jpg"), missing,
                          fixture("malformed/no-soi-bare-tiff.jpg"), dir_.string(),
                          fixture("no-exif-jfif.jpg")});
    EXPECT_EQ(r.status, 1);
    // Only readable files reach stdout, still in the order given. Unreadable ones go to stderr in
    // that order, one line each.
    EXPECT_EQ(r.out, fixture("google-pixel-le-gps.jpg") + "\t50.299603\t14.820294\n" +
                         fixture("no-exif-jfif.jpg") + "\t\t\n");
    const std::vector<std::string> errors = lines(r.err);
    ASSERT_EQ(errors.size(), 3u) << r.err;
    // rfind with start 0 only tests the prefix: the message must begin with the program name and
    // the path.
    EXPECT_EQ(errors[0].rfind("geodot-cli: " + missing + ": ", 0), 0u) << errors[0];
    EXPECT_TRUE(contains(errors[0], "を開けません")) << errors[0];
    EXPECT_EQ(errors[1], "geodot-cli: " + fixture("malformed/no-soi-bare-tiff.jpg") +
                             ": JPEG ファイルではありません");
    // dir_ is a folder, so it is named as something other than a regular file.
    EXPECT_TRUE(contains(errors[2], "通常のファイルではありません")) << errors[2];
}

TEST_F(CliPosition, NamesAreEscapedAndATabInANameAddsNoField) {
    // A name holding a tab, an escape byte and a byte that is not valid UTF-8. Each must come out
    // as a \x escape so it can neither split the line nor reach the terminal raw.
    const fs::path tricky = copy("dji-fc6310r-le-gps-xmp.jpg", "a\tb\x1B[31m\xFF.jpg");
    const Result r = run({"info", "--position", tricky.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, (dir_ / "a\\x09b\\x1B[31m\\xFF.jpg").string() + "\t55.261333\t-1.877662\n");
    // Three fields show the tab in the name added no field of its own.
    EXPECT_EQ(fields(lines(r.out).at(0)).size(), 3u);
}

TEST_F(CliPosition, AgreesWithExiftoolOnEveryFixture) {
    REQUIRE_EXIFTOOL();
    std::vector<std::string> args = {"info", "--position"};
    std::string files;
    // Every .jpg in both fixture folders, the malformed ones included, goes to both readers.
    for (const fs::path& dir : {kFixtures, kFixtures / "malformed"})
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".jpg") {
                args.push_back(e.path().string());
                files += " " + quote(e.path().string());
            }
    // Folder, name, latitude, longitude ("-" when none) of each file exiftool can read.
    std::map<std::string, std::pair<std::string, std::string>> expected;
    for (const std::string& line :
         lines(exiftool("-q -q -T -n -Directory -FileName -GPSLatitude -GPSLongitude" + files))) {
        const std::vector<std::string> f = fields(line);
        if (f.size() == 4)
            expected[f[0] + "/" + f[1]] = {f[2], f[3]};
    }
    const Result r = run(args);
    int positions = 0;
    for (const std::string& line : lines(r.out)) {
        const std::vector<std::string> f = fields(line);
        ASSERT_EQ(f.size(), 3u) << line;
        const auto it = expected.find(f[0]);
        // Where exiftool finds no position, or cannot read the file at all, the program must print
        // two empty fields.
        if (it == expected.end() || it->second.first == "-" || it->second.second == "-") {
            EXPECT_EQ(f[1] + f[2], "") << line;
            continue;
        }
        ++positions;
        // 5e-7 is half a unit in the sixth decimal, so any disagreement beyond the program's own
        // rounding fails.
        EXPECT_NEAR(std::stod(f[1]), std::stod(it->second.first), 5e-7) << line;
        EXPECT_NEAR(std::stod(f[2]), std::stod(it->second.second), 5e-7) << line;
    }
    // At least six files must carry positions, so a run that printed empty fields everywhere could
    // not pass.
    EXPECT_GE(positions, 6);
}

TEST_F(CliPosition, FilesNamedLikeOptionsFollowTwoDashesAndNoFileIsAUsageError) {
    const std::string photo = fixture("google-pixel-le-gps.jpg");
    // After "--" no argument is taken as an option.
    const Result dashes = run({"info", "--position", "--", photo});
    EXPECT_EQ(dashes.status, 0);
    EXPECT_EQ(dashes.out, photo + "\t50.299603\t14.820294\n");

    // No file at all is a usage error, with or without "--": status 2, nothing on stdout, and a
    // pointer to --help.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", "--position"}, {"info", "--position", "--"}}) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(contains(r.err, "geodot-cli --help")) << r.err;
    }
    EXPECT_TRUE(contains(run({"--help"}).out, "geodot-cli info --position FILE..."));
}

TEST_F(CliPosition, OutputThatCannotBeWrittenIsAFailure) {
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const fs::path err = dir_ / "err.txt";
    // The shell sends stdout to /dev/full, where every write fails for lack of space, and stderr
    // to a file the test can read.
    const int raw = std::system((quote(kCli) + " info --position " +
                                 quote(fixture("google-pixel-le-gps.jpg")) + " >/dev/full 2>" +
                                 quote(err.string()))
                                    .c_str());
    // The command must exit normally with status 1, not be killed by a signal.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    std::ifstream in(err);
    const std::string message((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(contains(message, "標準出力に書き込めません")) << message;
}

} // namespace
