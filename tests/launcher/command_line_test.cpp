#include "launcher/command_line.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace mb {
namespace {

CommandLineOptions defaults() {
    CommandLineOptions o;
    o.feed = "https://default/live/";
    o.install = "/games/here";
    return o;
}

auto parse(std::vector<std::string> args) { return parse_command_line(args, defaults()); }

TEST(ParseCommandLine, Errors) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--CHECK"}, "unknown option --CHECK"},
        {{"--feed=x"}, "unknown option --feed=x"},
        {{""}, "unknown option "},
        {{"--check", "extra"}, "unknown option extra"},
        {{"--feed"}, "--feed needs a value"},
        {{"--install"}, "--install needs a value"},
        {{"--prepare-folder"}, "--prepare-folder needs a value"},
        {{"--remove-original"}, "--remove-original needs a value"},
        {{"--bogus", "--feed"}, "unknown option --bogus"},  // the first error wins
    };
    for (const auto& [args, text] : cases) {
        const auto result = parse(args);
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_EQ(result.error(), text);
    }
}

TEST(ParseCommandLine, NoArgumentsKeepsDefaults) {
    const auto o = parse({}).value();
    EXPECT_EQ(o.feed, "https://default/live/");
    EXPECT_EQ(o.install, "/games/here");
    EXPECT_EQ(o.mode, RunMode::Window);
    EXPECT_FALSE(o.first_install);
    EXPECT_FALSE(o.prepare_folder);
    EXPECT_FALSE(o.remove_original);
}

TEST(ParseCommandLine, ModesAndValues) {
    struct Case {
        std::vector<std::string> args;
        RunMode mode;
        std::string feed;
    };
    const Case cases[] = {
        {{"--check"}, RunMode::Check, "https://default/live/"},
        {{"--check", "--update"}, RunMode::Update, "https://default/live/"},
        {{"--check", "--repair"}, RunMode::Repair, "https://default/live/"},
        {{"--feed", "--check"}, RunMode::Window, "--check"},
        {{"--feed", ""}, RunMode::Window, ""},
        {{"--feed", "a", "--feed", "b"}, RunMode::Window, "b"},
    };
    for (const auto& c : cases) {
        const auto o = parse(c.args).value();
        EXPECT_EQ(o.mode, c.mode);
        EXPECT_EQ(o.feed, c.feed);
    }
}

TEST(ParseCommandLine, LauncherOwnOptions) {
    const auto o = parse({"--first-install", "--update", "--install", "/g", "--prepare-folder", "/p",
                          "--remove-original", "/r/MarivoltBrondal"})
                       .value();
    EXPECT_TRUE(o.first_install);
    EXPECT_EQ(o.mode, RunMode::Update);
    EXPECT_EQ(o.install, "/g");
    EXPECT_EQ(o.prepare_folder, "/p");
    EXPECT_EQ(o.remove_original, "/r/MarivoltBrondal");
}

}  // namespace
}  // namespace mb
