// The file stays the user's file: what geodot-cli does on a shared machine's file systems, as
// root and as an ordinary user, and when two saves of one photo race.
#include <gtest/gtest.h>

#include "cli/CliFixture.h"

#include "support/Files.h"

#include <algorithm>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::readBytes;

// Who runs the command. The user shares group 2345 with the photos' owner, 4321.
struct Runner {
    const char* name;
    uid_t uid;
    gid_t gid;
};
const Runner kRoot{"root", 0, 0};
const Runner kUser{"a user", 1234, 1234};
constexpr uid_t kOwner = 4321;
constexpr gid_t kShared = 2345;

int sh(const std::string& command) {
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// What makes a file the same file to everyone: owner, group, permissions, links, ACL and
// extended attributes (the ACL among them), as the system's own tools show them.
std::string identityOf(const fs::path& p) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0)
        return "missing";
    std::string id = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
                     std::to_string(st.st_mode & 07777) + " links " + std::to_string(st.st_nlink) + "\n";
    FILE* tools = popen(("getfacl -cnp " + quote(p.string()) + " 2>&1; getfattr -d -m - --absolute-names " +
                         quote(p.string()) + " 2>&1 | tail -n +2")
                            .c_str(),
                        "r");
    id += readAll(tools);
    pclose(tools);
    return id;
}

ino_t inodeOf(const fs::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

class CliIdentity : public CliFixture {
  protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to lay out other users' files and run as a user";
        CliFixture::SetUp();
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }

    // geodot-cli as `who`, never for longer than 20 s (a command stuck on a pipe).
    Result runAs(const Runner& who, const std::vector<std::string>& args) const {
        std::string cmd = "timeout 20 ";
        if (who.uid != 0)
            cmd += "setpriv --reuid=" + std::to_string(who.uid) + " --regid=" + std::to_string(who.gid) +
                   " --groups=" + std::to_string(kShared) + " ";
        cmd += "env XDG_CONFIG_HOME=" + quote((dir_ / "config").string()) + " " + quote(kCli);
        for (const std::string& a : args)
            cmd += " " + quote(a);
        cmd += " 2>&1 >/dev/null";
        Result r;
        FILE* p = popen(cmd.c_str(), "r");
        r.err = readAll(p);
        const int raw = pclose(p);
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return r;
    }

    // A photo at `p`, owned as given, with the mode given.
    void photo(const fs::path& p, uid_t uid, gid_t gid, mode_t mode,
               const std::string& fixture = "google-pixel-le-gps.jpg") const {
        fs::copy_file(kFixtures / fixture, p, fs::copy_options::overwrite_existing);
        ASSERT_EQ(chown(p.c_str(), uid, gid), 0);
        ASSERT_EQ(chmod(p.c_str(), mode), 0);
    }

    // What `set --title T` makes of a fixture.
    Bytes edited(const std::string& fixture = "google-pixel-le-gps.jpg") const {
        const fs::path p = dir_ / "expected.jpg";
        fs::copy_file(kFixtures / fixture, p, fs::copy_options::overwrite_existing);
        EXPECT_EQ(run({"set", "--title", "T", p.string()}).status, 0);
        Bytes bytes = readBytes(p);
        fs::remove(p);
        return bytes;
    }
};

// What a case is made of: the arguments, and the file checked afterwards.
struct Layout {
    std::vector<std::string> args;
    fs::path checked;
    fs::path otherName; // another name of the checked file, which must show the same
};

enum class Outcome {
    Edited,    // the checked file holds the edit and kept its identity
    Untouched, // the checked file is as it was
};

TEST_F(CliIdentity, ASaveKeepsTheFileItsOwnerAndItsAccessAndRefusesWhatItMustNotTouch) {
    const auto set = [](const fs::path& p) { return std::vector<std::string>{"set", "--title", "T", p.string()}; };
    const struct Case {
        const char* what;
        std::function<Layout(const fs::path& d, const Runner& who)> prepare;
        int status;
        const char* message; // in the error output
        Outcome outcome;
        bool sameInode; // the file itself was rewritten
    } cases[] = {
        {"a collaborator's group-writable photo in a shared folder, with an ACL",
         [&](const fs::path& d, const Runner&) {
             fs::create_directory(d / "shared");
             EXPECT_EQ(chown((d / "shared").c_str(), kOwner, kShared), 0);
             EXPECT_EQ(chmod((d / "shared").c_str(), 02775), 0);
             photo(d / "shared/p.jpg", kOwner, kShared, 0664);
             EXPECT_EQ(sh("setfacl -m u:999:r " + quote((d / "shared/p.jpg").string())), 0);
             return Layout{set(d / "shared/p.jpg"), d / "shared/p.jpg", {}};
         },
         0, nullptr, Outcome::Edited, false},
        {"a private photo whose ACL lets one more user read it",
         [&](const fs::path& d, const Runner& who) {
             photo(d / "p.jpg", who.uid, who.gid, 0640);
             EXPECT_EQ(sh("setfacl -m u:999:rw " + quote((d / "p.jpg").string()) + " && chmod 0640 " +
                          quote((d / "p.jpg").string())),
                       0);
             return Layout{set(d / "p.jpg"), d / "p.jpg", {}};
         },
         0, nullptr, Outcome::Edited, false},
        {"a private photo in a setgid folder of another group",
         [&](const fs::path& d, const Runner& who) {
             fs::create_directory(d / "sg");
             EXPECT_EQ(chown((d / "sg").c_str(), who.uid, kShared), 0);
             EXPECT_EQ(chmod((d / "sg").c_str(), 02775), 0);
             photo(d / "sg/p.jpg", who.uid, who.gid, 0640);
             return Layout{set(d / "sg/p.jpg"), d / "sg/p.jpg", {}};
         },
         0, nullptr, Outcome::Edited, false},
        {"extended attributes",
         [&](const fs::path& d, const Runner& who) {
             photo(d / "p.jpg", who.uid, who.gid, 0644);
             EXPECT_EQ(sh("setfattr -n user.xdg.origin.url -v https://example.org/p.jpg " +
                          quote((d / "p.jpg").string()) + " && setfattr -n user.rating -v 5 " +
                          quote((d / "p.jpg").string())),
                       0);
             return Layout{set(d / "p.jpg"), d / "p.jpg", {}};
         },
         0, nullptr, Outcome::Edited, false},
        {"a photo with a second name",
         [&](const fs::path& d, const Runner& who) {
             photo(d / "p.jpg", who.uid, who.gid, 0644);
             fs::create_hard_link(d / "p.jpg", d / "also.jpg");
             return Layout{set(d / "p.jpg"), d / "p.jpg", d / "also.jpg"};
         },
         0, nullptr, Outcome::Edited, true},
        {"a symbolic link to a photo in another folder",
         [&](const fs::path& d, const Runner& who) {
             fs::create_directory(d / "photos");
             EXPECT_EQ(chown((d / "photos").c_str(), who.uid, who.gid), 0);
             photo(d / "photos/real.jpg", who.uid, who.gid, 0604);
             fs::create_symlink("photos/real.jpg", d / "link.jpg");
             return Layout{set(d / "link.jpg"), d / "photos/real.jpg", {}};
         },
         0, nullptr, Outcome::Edited, false},
        {"a folder its user may write to but not list",
         [&](const fs::path& d, const Runner& who) {
             fs::create_directory(d / "wx");
             photo(d / "wx/p.jpg", who.uid, who.gid, 0644);
             EXPECT_EQ(chown((d / "wx").c_str(), who.uid, who.gid), 0);
             EXPECT_EQ(chmod((d / "wx").c_str(), 0333), 0);
             return Layout{set(d / "wx/p.jpg"), d / "wx/p.jpg", {}};
         },
         0, nullptr, Outcome::Edited, false},
        {"a named pipe given to set",
         [&](const fs::path& d, const Runner&) {
             EXPECT_EQ(mkfifo((d / "pipe.jpg").c_str(), 0666), 0);
             return Layout{set(d / "pipe.jpg"), d / "pipe.jpg", {}};
         },
         1, "通常のファイルではありません", Outcome::Untouched, true},
        {"a named pipe given to info",
         [&](const fs::path& d, const Runner&) {
             EXPECT_EQ(mkfifo((d / "pipe.jpg").c_str(), 0666), 0);
             return Layout{{"info", (d / "pipe.jpg").string()}, d / "pipe.jpg", {}};
         },
         1, "通常のファイルではありません", Outcome::Untouched, true},
        {"/dev/zero given to set",
         [&](const fs::path&, const Runner&) {
             return Layout{{"set", "--title", "T", "/dev/zero"}, "/dev/zero", {}};
         },
         1, "通常のファイルではありません", Outcome::Untouched, true},
        {"/dev/zero given to info",
         [&](const fs::path&, const Runner&) { return Layout{{"info", "/dev/zero"}, "/dev/zero", {}}; },
         1, "通常のファイルではありません", Outcome::Untouched, true},
        {"-o to a device",
         [&](const fs::path& d, const Runner& who) {
             photo(d / "in.jpg", who.uid, who.gid, 0644);
             return Layout{{"set", "--title", "T", "--force", "-o", "/dev/null", (d / "in.jpg").string()},
                           d / "in.jpg", {}};
         },
         1, "「/dev/null」を保存できません: 通常のファイルではありません", Outcome::Untouched, true},
        {"-o to a file that exists",
         [&](const fs::path& d, const Runner& who) {
             photo(d / "in.jpg", who.uid, who.gid, 0644);
             photo(d / "out.jpg", who.uid, who.gid, 0600, "canon-powershot-s40-le-thumb.jpg");
             return Layout{{"set", "--title", "T", "-o", (d / "out.jpg").string(), (d / "in.jpg").string()},
                           d / "out.jpg", {}};
         },
         1, "はすでにあります。上書きするには --force を付けてください", Outcome::Untouched, true},
        {"-o --force to a file that exists, with attributes of its own",
         [&](const fs::path& d, const Runner& who) {
             photo(d / "in.jpg", who.uid, who.gid, 0644);
             photo(d / "out.jpg", who.uid, who.gid, 0600, "canon-powershot-s40-le-thumb.jpg");
             EXPECT_EQ(sh("setfattr -n user.k -v v " + quote((d / "out.jpg").string())), 0);
             return Layout{{"set", "--title", "T", "--force", "-o", (d / "out.jpg").string(),
                            (d / "in.jpg").string()},
                           d / "out.jpg", {}};
         },
         0, nullptr, Outcome::Edited, false},
        {"-o through a link another user planted in a sticky folder, to a new file",
         [&](const fs::path& d, const Runner& who) {
             fs::create_directory(d / "tmp");
             EXPECT_EQ(chmod((d / "tmp").c_str(), 01777), 0);
             fs::create_directory(d / "victim");
             EXPECT_EQ(chown((d / "victim").c_str(), who.uid, who.gid), 0);
             photo(d / "in.jpg", who.uid, who.gid, 0644);
             fs::create_symlink(d / "victim/new.jpg", d / "tmp/out.jpg");
             EXPECT_EQ(lchown((d / "tmp/out.jpg").c_str(), kOwner, kOwner), 0);
             return Layout{{"set", "--title", "T", "-o", (d / "tmp/out.jpg").string(), (d / "in.jpg").string()},
                           d / "victim/new.jpg", {}};
         },
         1, "シンボリックリンクはたどりません", Outcome::Untouched, true},
        {"-o --force through a planted link, to an existing file",
         [&](const fs::path& d, const Runner& who) {
             fs::create_directory(d / "tmp");
             EXPECT_EQ(chmod((d / "tmp").c_str(), 01777), 0);
             photo(d / "in.jpg", who.uid, who.gid, 0644);
             photo(d / "victim.jpg", who.uid, who.gid, 0644, "canon-powershot-s40-le-thumb.jpg");
             fs::create_symlink(d / "victim.jpg", d / "tmp/out.jpg");
             EXPECT_EQ(lchown((d / "tmp/out.jpg").c_str(), kOwner, kOwner), 0);
             return Layout{{"set", "--title", "T", "--force", "-o", (d / "tmp/out.jpg").string(),
                            (d / "in.jpg").string()},
                           d / "victim.jpg", {}};
         },
         1, "シンボリックリンクはたどりません", Outcome::Untouched, true},
    };
    const Bytes expected = edited();
    for (const Runner& who : {kRoot, kUser}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", as " + who.name);
            const fs::path d = dir_ / "case";
            fs::remove_all(d);
            fs::create_directory(d);
            fs::permissions(d, fs::perms::all); // anyone may lay out files; 1777 where sticky
            const Layout layout = c.prepare(d, who);
            const bool regular = fs::is_regular_file(layout.checked);
            const bool existed = fs::exists(layout.checked);
            const Bytes before = regular ? readBytes(layout.checked) : Bytes{};
            const std::string identity = identityOf(layout.checked);
            const ino_t inode = inodeOf(layout.checked);

            const Result r = runAs(who, layout.args);

            EXPECT_EQ(r.status, c.status) << r.err;
            if (c.message) {
                EXPECT_TRUE(contains(r.err, c.message)) << r.err;
            } else {
                EXPECT_EQ(r.err, "");
            }
            EXPECT_EQ(identityOf(layout.checked), identity);
            if (c.sameInode) {
                EXPECT_EQ(inodeOf(layout.checked), inode);
            }
            if (regular) {
                EXPECT_TRUE(readBytes(layout.checked) == (c.outcome == Outcome::Edited ? expected : before));
            } else if (!existed) {
                EXPECT_FALSE(fs::exists(layout.checked)) << "created through a planted link";
            }
            if (!layout.otherName.empty()) {
                EXPECT_TRUE(readBytes(layout.otherName) == readBytes(layout.checked));
            }
            // Nothing left beside the file.
            if (layout.checked.string().rfind(d.string(), 0) == 0) {
                fs::permissions(layout.checked.parent_path(), fs::perms::owner_all,
                                fs::perm_options::add);
                for (const auto& e : fs::directory_iterator(layout.checked.parent_path()))
                    EXPECT_EQ(e.path().filename().string().find(".geodot-"), std::string::npos)
                        << e.path();
            }
        }
    }
}

// Two saves of one photo at once: each either holds the other's edit or is refused, so no
// edit is ever lost while both report success.
TEST_F(CliIdentity, OfTwoSavesOfOnePhotoAtOnceNeitherLosesTheOthersEdit) {
    const std::string title = "TITLE-OF-THE-FIRST", artist = "ARTIST-OF-THE-SECOND";
    const auto holds = [](const Bytes& bytes, const std::string& text) {
        return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
    };
    int both = 0, oneRefused = 0;
    for (int pair = 0; pair < 300; ++pair) {
        SCOPED_TRACE(pair);
        const fs::path p = copy("canon-powershot-s40-le-thumb.jpg", "photo.jpg");
        auto first = std::async(std::launch::async, [&] { return runAs(kRoot, {"set", "--title", title, p.string()}); });
        auto second = std::async(std::launch::async, [&] { return runAs(kRoot, {"set", "--artist", artist, p.string()}); });
        const Result a = first.get(), b = second.get();
        const Bytes saved = readBytes(p);
        const bool refusedA = a.status == 1 && contains(a.err, "ほかのプログラムに変更されています");
        const bool refusedB = b.status == 1 && contains(b.err, "ほかのプログラムに変更されています");
        if (a.status == 0 && b.status == 0) {
            ++both;
            EXPECT_TRUE(holds(saved, title) && holds(saved, artist)) << "an edit was lost";
        } else {
            ++oneRefused;
            EXPECT_TRUE((refusedA && b.status == 0) || (refusedB && a.status == 0)) << a.err << b.err;
            EXPECT_EQ(holds(saved, title), a.status == 0);
            EXPECT_EQ(holds(saved, artist), b.status == 0);
        }
    }
    EXPECT_EQ(both + oneRefused, 300);
    RecordProperty("both", both);
    RecordProperty("oneRefused", oneRefused);
}

} // namespace
