/*
 * Tests the Linux desktop helpers: finding the desktop folder from user-dirs.dirs, writing desktop
 * entries whose Exec and Path keys carry any UTF-8 text, placing shortcuts and icons, and handing
 * work to zenity, pkexec and xdg-open. The DesktopTest fixture points HOME and PATH at a fresh
 * temporary folder, so shell scripts written to its bin folder stand in for those tools, and its
 * SavedVariable members put the environment back afterwards. Two local readers, entry_string and
 * exec_command, parse an entry by the desktop entry format's own rules, so a test can compare what
 * a launcher would run with what was asked. One test also runs entries through gio.
 */
#include "platform/desktop.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scratch_folder.hpp"

namespace fs = std::filesystem;

namespace {

// Restores an environment variable when the test ends.
class SavedVariable {
public:
    // The value is copied at construction; an unset variable leaves value_ empty, so the
    // destructor unsets it again rather than setting it to an empty value.
    explicit SavedVariable(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) value_ = value;
    }
    ~SavedVariable() {
        if (value_) setenv(name_, value_->c_str(), 1);
        else unsetenv(name_);
    }
    // Copying is deleted so that only one object restores each variable.
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    // Only the pointer is kept; every caller here passes a string literal, which outlives the
    // object.
    const char* name_;
    std::optional<std::string> value_;
};

// The saved variables are members, so they are constructed before SetUp changes anything and
// destroyed after TearDown, restoring the caller's environment.
class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "mb-desktop-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, hence pattern.data(); a null return means no
        // folder exists and the test stops here.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        home_ = dir_ / "home";
        bin_ = dir_ / "bin";
        fs::create_directories(home_ / ".config");
        fs::create_directories(bin_);
        setenv("HOME", home_.c_str(), 1);
        // With XDG_CONFIG_HOME unset, user-dirs.dirs is looked for under $HOME/.config, which the
        // next test relies on.
        unsetenv("XDG_CONFIG_HOME");
        // Only the stand-ins of this test (and the shell they need) can be found.
        setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes a /bin/sh script into bin_, which is first on PATH. The temporary ofstream closes at
    // the end of its statement, so the script is complete before owner_all makes it executable.
    void stand_in(const std::string& tool, const std::string& body) {
        const auto path = bin_ / tool;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_all);
    }

    // Returns the whole file as text.
    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    SavedVariable saved_home_{"HOME"};
    SavedVariable saved_config_{"XDG_CONFIG_HOME"};
    SavedVariable saved_data_{"XDG_DATA_HOME"};
    SavedVariable saved_path_{"PATH"};
    fs::path dir_, home_, bin_;
};

// These cases trace the parser. A value must be quoted and be absolute or start with $HOME
// followed by a slash or the closing quote, so "$HOMEWORK" is refused. Leading blanks, spaces
// around '=' and comment lines are skipped, a later assignment overrides an earlier one, "$HOME/"
// gives home itself, and \" gives a literal quote.
TEST(UserDirs, DesktopEntryOfTheFile) {
    const fs::path home = "/home/ann";
    struct Case {
        const char* text;
        std::optional<fs::path> folder;
    };
    const Case cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", home / "Schreibtisch"},
        {"# comment\n  XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n\tXDG_DESKTOP_DIR = \"/data/desk\"\n", fs::path("/data/desk")},
        {"XDG_DESKTOP_DIR=\"$HOME/\"\n", home},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", home},
        {"XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n", home / "a\"b"},
        {"XDG_DESKTOP_DIR=\"$HOME/one\"\nXDG_DESKTOP_DIR=\"$HOME/two\"\n", home / "two"},
        {"XDG_DESKTOP_DIR=\"relative/desk\"\n", std::nullopt},
        {"XDG_DESKTOP_DIR=\"$HOMEWORK/desk\"\n", std::nullopt},
        {"XDG_DESKTOP_DIR=$HOME/unquoted\n", std::nullopt},
        {"# XDG_DESKTOP_DIR=\"$HOME/commented\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mb::platform::desktop_folder_from_user_dirs(c.text, home), c.folder) << c.text;
}

// With no user-dirs file the answer is Desktop in HOME. The file then takes over, and setting
// XDG_CONFIG_HOME moves where that file is read from.
TEST_F(DesktopTest, DesktopFolderFollowsTheUserDirsFileElseDesktopInHome) {
    EXPECT_EQ(mb::platform::desktop_folder(), home_ / "Desktop");

    std::ofstream(home_ / ".config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
    EXPECT_EQ(mb::platform::desktop_folder(), home_ / "Bureau");

    const auto config = dir_ / "config";
    fs::create_directories(config);
    std::ofstream(config / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"/elsewhere/desk\"\n";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_EQ(mb::platform::desktop_folder(), fs::path("/elsewhere/desk"));
}

// The value of `key` in the entry as the desktop entry format reads a string:
// its escapes undone; nothing for an escape it does not have.
std::optional<std::string> entry_string(std::string_view entry, std::string_view key) {
    // The leading newline matches the key only at the start of a line, so a key such as TryExec is
    // not taken for Exec. The first line is never searched, which here is always the group header.
    const std::string start = "\n" + std::string(key) + "=";
    const auto at = entry.find(start);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view raw = entry.substr(at + start.size());
    // The value ends at the next newline, or at the end of the entry.
    raw = raw.substr(0, raw.find('\n'));
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            value += raw[i];
            continue;
        }
        // A backslash as the value's last character has nothing to escape, so the value is
        // unreadable.
        if (++i == raw.size()) return std::nullopt;
        switch (raw[i]) {
            case 's': value += ' '; break;
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            case 'r': value += '\r'; break;
            case '\\': value += '\\'; break;
            // Any other escape, such as \" or \%, is not a string escape of the format, so the
            // value is unreadable.
            default: return std::nullopt;
        }
    }
    return value;
}

// The command an entry's Exec key gives, read by the format's rules: string
// escapes, then quoting (an argument with a reserved character must be
// quoted; inside quotes only " ` $ \ are escaped), then field codes (%% is a
// percent sign; this entry has no other). Nothing where the text breaks a rule.
std::optional<std::vector<std::string>> exec_command(std::string_view entry) {
    const auto exec = entry_string(entry, "Exec");
    if (!exec) return std::nullopt;
    // An unquoted argument holding any of these characters is refused. Such text must come quoted.
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::vector<std::string> command;
    std::string_view rest = *exec;
    while (!rest.empty()) {
        // Spaces separate arguments, and a run of them yields no empty argument. Only a pair of
        // quotes, "", gives an empty one.
        if (rest.front() == ' ') {
            rest.remove_prefix(1);
            continue;
        }
        std::string argument;
        if (rest.front() == '"') {
            rest.remove_prefix(1);
            for (;;) {
                if (rest.empty()) return std::nullopt;
                char c = rest.front();
                rest.remove_prefix(1);
                if (c == '"') break;
                if (c == '\\') {
                    // Inside quotes a backslash may escape only ", `, $ or itself. Anything else,
                    // or a quote that never closes, makes the command unreadable.
                    if (rest.empty() || std::string_view("\"`$\\").find(rest.front()) == std::string_view::npos)
                        return std::nullopt;
                    c = rest.front();
                    rest.remove_prefix(1);
                }
                argument += c;
            }
            // A closing quote must be followed by a space or the end, so text like "a"b is refused
            // rather than joined into one argument.
            if (!rest.empty() && rest.front() != ' ') return std::nullopt;
        } else {
            while (!rest.empty() && rest.front() != ' ') {
                if (reserved.find(rest.front()) != std::string_view::npos) return std::nullopt;
                argument += rest.front();
                rest.remove_prefix(1);
            }
        }
        // Field codes are undone after quoting, so a quoted "100%%" still becomes 100%. A lone
        // '%', even at the end, fails.
        std::string expanded;
        for (std::size_t i = 0; i < argument.size(); ++i) {
            if (argument[i] != '%') {
                expanded += argument[i];
            } else if (i + 1 < argument.size() && argument[i + 1] == '%') {
                expanded += '%';
                ++i;
            } else {
                return std::nullopt;
            }
        }
        command.push_back(expanded);
    }
    return command;
}

using Command = std::vector<std::string>;

// Commands whose every byte a desktop entry can carry, with the characters
// that could split an argument, expand, or read as a field code.
const Command carried_commands[] = {
    {"/opt/My Game/$x \"q\" 100%/run\\it"},
    {"/b/ld-linux-x86-64.so.2", "--library-path", "/b/lib:/c;d", "--inhibit-cache", "/b/Mari volt/MarivoltBrondal"},
    {"/g/'~|&;<>*?#()`$\\\"x", "a\tb", "line\nbreak", "cr\rx", "%f %u %% %", ""},
    {"/Spiele/Ünïcødé 游戏/MarivoltBrondal", "\\\\", "\\$HOME"},
    // A name env(1) would take for a variable to set.
    {"/home/ann/Games=50%/MarivoltBrondal", "--feed", "a=b"},
    {"/home/ann/ld=50%/ld-linux-x86-64.so.2", "--library-path", "/home/ann/ld=50%/lib", "/g/Games=1/x"},
};

// The words an entry puts before a program whose name holds a '%'.
const Command by_the_shell{"/bin/sh", "-c", "exec \"$0\" \"$@\""};

// Each command is written into an entry and read back by exec_command, and must give the same
// words. The working folder holds a backslash, a newline and '%'. Path takes string escapes only
// and no field codes, so it must come back byte for byte.
TEST(DesktopEntry, ExecCarriesEveryArgumentAsItIs) {
    for (const auto& command : carried_commands) {
        const mb::platform::ShortcutSpec shortcut{.name = "Game",
                                                  .description = "Game launcher",
                                                  .program = command.front(),
                                                  .arguments = Command(command.begin() + 1, command.end()),
                                                  .working_folder = "/opt/My Game/\\ \n%",
                                                  .icon = "applications-games"};
        const auto text = mb::platform::desktop_entry_text(shortcut);
        ASSERT_TRUE(text) << text.error().message();
        auto expected = command;
        // The shell runs a program whose name holds a '%'.
        if (command.front().find('%') != std::string::npos)
            expected.insert(expected.begin(), by_the_shell.begin(), by_the_shell.end());
        EXPECT_EQ(exec_command(*text), expected) << *text;
        EXPECT_EQ(entry_string(*text, "Path"), shortcut.working_folder.native()) << *text;
        EXPECT_TRUE(text->starts_with("[Desktop Entry]\nType=Application\nName=Game\nComment=Game launcher\n"));
        EXPECT_TRUE(text->ends_with("\nIcon=applications-games\nTerminal=false\n"));
    }
}

// What the format cannot carry: bytes that are not UTF-8 (a folder named in
// another encoding) and control characters it has no escape for.
TEST(DesktopEntry, RefusesWhatNoEntryCouldCarry) {
    // Each string is tried as program, as argument and as working folder, and all three must fail
    // with EILSEQ. Two bad strings are not valid UTF-8 (one is a lone lead byte), and two hold
    // control characters the format cannot escape.
    for (const std::string bad : {"/g/\xff\xfe/MarivoltBrondal", "/g/\x01/x", "/g/\x7f/x", "/g/\xc3/x"}) {
        SCOPED_TRACE(bad);
        const mb::platform::ShortcutSpec as_program{.name = "Game", .program = bad, .working_folder = "/g"};
        const mb::platform::ShortcutSpec as_argument{
            .name = "Game", .program = "/lib/ld.so", .arguments = {bad}, .working_folder = "/g"};
        const mb::platform::ShortcutSpec as_folder{.name = "Game", .program = "/g/x", .working_folder = bad};
        for (const auto& shortcut : {as_program, as_argument, as_folder}) {
            const auto text = mb::platform::desktop_entry_text(shortcut);
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error().value(), EILSEQ);
        }
    }
}

// A desktop's own reading (GLib's, as `gio launch` runs an entry) gives the
// program in a folder of any name every argument as written, in its folder.
TEST(DesktopEntry, ADesktopRunsTheCommandAsWritten) {
    const fs::path desktop_launch = "/usr/bin/gio";
    // The test is skipped where gio is not installed.
    if (!fs::exists(desktop_launch)) GTEST_SKIP() << "no " << desktop_launch << " (package libglib2.0-bin)";
    mb::test::ScratchFolder scratch;
    const auto report = scratch / "report.out";
    // Each folder name holds characters an Exec or Path line must quote or escape, so the
    // program's own path exercises the same rules as its arguments.
    for (const std::string name : {"Gämes $x \"q\" 100%\\ `(a)` ~\nline", "Games=50%", "Games=1", "ld=50% 'a' b"}) {
    SCOPED_TRACE(name);
    const auto folder = scratch / name;
    fs::create_directories(folder);
    const auto program = folder / "report";
    // The report script writes $0, $PWD and each argument, each ended by a NUL byte. That lets the
    // result be compared byte for byte even when an argument holds a newline.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$PWD\" \"$@\" > '" << report.string() << "'\n";
    fs::permissions(program, static_cast<fs::perms>(0755));
    for (const auto& command : carried_commands) {
        const Command arguments(command.begin() + 1, command.end());
        const mb::platform::ShortcutSpec shortcut{
            .name = "Game", .program = program, .arguments = arguments, .working_folder = folder};
        const auto text = mb::platform::desktop_entry_text(shortcut);
        ASSERT_TRUE(text);
        const auto entry = scratch / "Game.desktop";
        std::ofstream(entry) << *text;
        fs::remove(report);
        // gio may return before the program has run, so the loop below waits up to 500 × 10 ms for
        // the report to appear.
        ASSERT_EQ(std::system(("'" + desktop_launch.string() + "' launch '" + entry.string() + "'").c_str()), 0);
        for (int i = 0; i < 500 && !fs::exists(report); ++i) usleep(10000);
        // The shell names the script it runs as it was started, however started.
        std::string expected = program.string() + '\0' + folder.string() + '\0';
        for (const auto& argument : arguments) expected += argument + '\0';
        // Written whole by one printf; the file may exist a moment before.
        std::string got;
        const auto read_report = [&] {
            std::ifstream in(report, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
        // Rereads for up to another 100 × 10 ms until the text matches, in case the file was read
        // while still being written.
        for (int i = 0; i < 100 && (got = read_report()) != expected; ++i) usleep(10000);
        EXPECT_EQ(got, expected) << *text;
    }
    }
}

// The old shortcut is longer than the new one, so equal contents show it was replaced whole, with
// no tail left over. No Game.desktop.tmp may remain beside it.
TEST_F(DesktopTest, ShortcutIsWrittenExecutableAndReplacesAnOldOne) {
    std::ofstream(home_ / ".config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n";
    const auto desk = home_ / "Desk";
    fs::create_directories(desk);
    std::ofstream(desk / "Game.desktop") << "old shortcut, much longer than the new one ........................"
                                            "..........................................................";

    const mb::platform::ShortcutSpec shortcut{
        .name = "Game", .description = "Game", .program = "/g/run", .working_folder = "/g", .icon = "x"};
    // Even under umask 077 the shortcut must end up 0755, so its mode does not depend on the
    // umask. The umask is restored right after the call.
    const mode_t old_mask = umask(077);
    auto written = mb::platform::create_desktop_shortcut(shortcut);
    umask(old_mask);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(*written, desk / "Game.desktop");
    EXPECT_EQ(read(*written), mb::platform::desktop_entry_text(shortcut).value());
    struct stat info {};
    ASSERT_EQ(stat(written->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_FALSE(fs::exists(desk / "Game.desktop.tmp"));
}

// With no user-dirs file the missing HOME/Desktop is created. A plain file standing where the
// desktop folder should be must instead give an error with a message.
TEST_F(DesktopTest, ShortcutCreatesAMissingDesktopFolderAndReportsABrokenOne) {
    const mb::platform::ShortcutSpec shortcut{.name = "Game", .program = "/g/run", .working_folder = "/g"};
    auto written = mb::platform::create_desktop_shortcut(shortcut);
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(fs::exists(home_ / "Desktop" / "Game.desktop"));

    std::ofstream(home_ / ".config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/file\"\n";
    std::ofstream(home_ / "file") << "a file where the desktop folder should be";
    auto refused = mb::platform::create_desktop_shortcut(shortcut);
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().message().empty());
}

// Without XDG_DATA_HOME the icon goes under ~/.local/share/icons/hicolor/, in a folder named for
// its size, such as 256x256 for 256. The bytes are written as given.
TEST_F(DesktopTest, IconGoesIntoTheUsersIconFolderAndReplacesAnOldOne) {
    unsetenv("XDG_DATA_HOME");
    const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 1, 2};
    auto icon = mb::platform::install_user_icon("game", png, 256);
    ASSERT_TRUE(icon.has_value()) << icon.error().message();
    EXPECT_EQ(*icon, home_ / ".local/share/icons/hicolor/256x256/apps/game.png");
    EXPECT_EQ(read(*icon), std::string(reinterpret_cast<const char*>(png), sizeof png));

    const auto data = dir_ / "data";
    // An absolute XDG_DATA_HOME is used instead. The older, longer icon must be replaced whole,
    // and no .tmp file may remain.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    fs::create_directories(data / "icons/hicolor/48x48/apps");
    std::ofstream(data / "icons/hicolor/48x48/apps/game.png") << "an older, longer icon than the new one";
    icon = mb::platform::install_user_icon("game", png, 48);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(*icon, data / "icons/hicolor/48x48/apps/game.png");
    EXPECT_EQ(read(*icon), std::string(reinterpret_cast<const char*>(png), sizeof png));
    EXPECT_FALSE(fs::exists(data / "icons/hicolor/48x48/apps/game.png.tmp"));

    setenv("XDG_DATA_HOME", "relative/data", 1);  // only an absolute folder counts
    icon = mb::platform::install_user_icon("game", png, 48);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(*icon, home_ / ".local/share/icons/hicolor/48x48/apps/game.png");

    // A file where the 32x32 folder belongs makes the install fail.
    std::ofstream(home_ / ".local/share/icons/hicolor/32x32") << "a file where a folder should be";
    EXPECT_FALSE(mb::platform::install_user_icon("game", png, 32).has_value());
}

TEST_F(DesktopTest, FolderPickerTakesTheChosenFolderAndIgnoresCancel) {
    const auto args = dir_ / "picker-args";
    stand_in("zenity", "printf '%s\\n' \"$@\" > '" + args.string() + "'\necho '/chosen/My Folder'\n");
    EXPECT_EQ(mb::platform::pick_folder("Pick one"), fs::path("/chosen/My Folder"));
    EXPECT_EQ(read(args), "--file-selection\n--directory\n--title=Pick one\n");

    stand_in("zenity", "exit 1\n");
    EXPECT_EQ(mb::platform::pick_folder("Pick one"), std::nullopt) << "cancelled";

    stand_in("zenity", "echo 'not/absolute'\n");
    EXPECT_EQ(mb::platform::pick_folder("Pick one"), std::nullopt);

    fs::remove(bin_ / "zenity");
    EXPECT_EQ(mb::platform::pick_folder("Pick one"), std::nullopt) << "no picker installed";
}

TEST_F(DesktopTest, ElevatedRunGivesTheProgramsCodeOrTheRefusal) {
    const auto program = dir_ / "prepare.sh";
    std::ofstream(program) << "#!/bin/sh\n[ \"$1\" = \"--prepare-folder\" ] && [ \"$2\" = \"/opt/a b\" ] && exit 0\nexit 1\n";
    fs::permissions(program, fs::perms::owner_all);

    stand_in("pkexec", "exec \"$@\"\n");
    EXPECT_EQ(mb::platform::run_elevated(program, {"--prepare-folder", "/opt/a b"}), 0);
    EXPECT_EQ(mb::platform::run_elevated(program, {"--prepare-folder", "/opt/other"}), 1);

    // A pkexec exit of 126 or 127 counts as a refusal and comes back as permission_denied, not as
    // a code. With no pkexec on PATH the run fails as well.
    for (const char* refusal : {"exit 126\n", "exit 127\n"}) {
        stand_in("pkexec", refusal);
        auto run = mb::platform::run_elevated(program, {});
        ASSERT_FALSE(run.has_value()) << refusal;
        EXPECT_TRUE(run.error() == std::errc::permission_denied) << run.error().message();
    }

    fs::remove(bin_ / "pkexec");
    EXPECT_FALSE(mb::platform::run_elevated(program, {}).has_value());
}

TEST_F(DesktopTest, OpenUrlHandsTheLinkOverAsOneArgument) {
    const auto args = dir_ / "opened";
    stand_in("xdg-open", "printf '%s|' \"$@\" > '" + args.string() + ".part'; mv '" + args.string() + ".part' '" +
                             args.string() + "'\n");
    ASSERT_TRUE(mb::platform::open_url("https://example.test/a b?x=1&y=$(id)").has_value());
    for (int i = 0; i < 500 && !fs::exists(args); ++i) usleep(10000);
    EXPECT_EQ(read(args), "https://example.test/a b?x=1&y=$(id)|");
}

// On this platform the program files folder is always /opt.
TEST(KnownFolders, ProgramFilesIsOpt) { EXPECT_EQ(mb::platform::program_files_folder(), fs::path("/opt")); }

}  // namespace
