// The dynamic loader's options: found in a command line the loader shifted,
// and carried to a start in another working folder or of another file.

#include "platform/loader_command.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mb::platform {
namespace {

using Args = std::vector<std::string>;

// The cases expect the loader's options to be the words between the loader's own path and the
// program's path. That program path is located by matching the program's arguments, apart from its
// name, against the tail of the command line.
TEST(LoaderOptions, AreWhatStandsBeforeTheProgramsPath) {
    struct Case {
        const char* what;
        Args command_line;
        Args program_arguments;
        // std::nullopt means the command line does not read as a loader followed by the program;
        // an empty Args means the loader was there with no options.
        std::optional<Args> options;
    };
    // In the second case, matching "--update" at the tail puts the program's path at "/a/MB". The
    // four words before it are options, even though "--update" and "MB" among them look like the
    // program's arguments.
    const Case cases[] = {
        {"no options", {"/lib/ld.so", "./MB", "--update"}, {"./MB", "--update"}, Args{}},
        {"options taking values that look like the program's arguments",
         {"ld.so", "--library-path", "--update", "--argv0", "MB", "/a/MB", "--update"},
         {"MB", "--update"},
         Args{"--library-path", "--update", "--argv0", "MB"}},
        {"--argv0 changed the program's own name",
         {"ld.so", "--argv0", "shown", "--inhibit-cache", "/a/MB"},
         {"shown"},
         Args{"--argv0", "shown", "--inhibit-cache"}},
        {"empty arguments on both sides",
         {"ld.so", "--preload", "", "/a/MB", "", "--feed", ""},
         {"/a/MB", "", "--feed", ""},
         Args{"--preload", ""}},
        {"arguments that differ", {"ld.so", "/a/MB", "--check"}, {"/a/MB", "--update"}, std::nullopt},
        {"no loader before the program", {"/a/MB", "--check"}, {"/a/MB", "--check"}, std::nullopt},
        {"no arguments at all", {"ld.so", "/a/MB"}, {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(loader_options(c.command_line, c.program_arguments), c.options) << c.what;
}

// restart and copy differ only in same_program, which decides whether $ORIGIN and --argv0 are kept
// or rewritten.
TEST(LoaderOptions, CarriedToAnotherStartNameTheSameFilesFromAnywhere) {
    const LoaderOptionsTarget restart{.working_folder = "/home/u/Bundle", .program_folder = "/home/u/Bundle",
                                      .same_program = true};
    const LoaderOptionsTarget copy{.working_folder = "/home/u/Bundle", .program_folder = "/home/u/Bundle",
                                   .same_program = false};
    // With both folders left at their defaults, the cases below expect relative paths to pass
    // through untouched.
    const LoaderOptionsTarget nowhere{.same_program = false};
    struct Case {
        const char* what;
        Args given;
        LoaderOptionsTarget target;
        Args carried;
    };
    // In the first case both ':' and ';' separate elements. "./x" becomes "/home/u/Bundle/./x",
    // absolute "/usr/lib" and "$LIB/y" stay, and the trailing empty element becomes the working
    // folder itself. For --preload a space also separates, and names without a slash stay as
    // given.
    const Case cases[] = {
        {"relative folders, an empty one for the working folder; absolute and $LIB as they are",
         {"--library-path", "lib:/usr/lib;./x:$LIB/y:"},
         restart,
         {"--library-path", "/home/u/Bundle/lib:/usr/lib;/home/u/Bundle/./x:$LIB/y:/home/u/Bundle"}},
        {"an empty list stays no list", {"--library-path", ""}, restart, {"--library-path", ""}},
        {"libraries by path become absolute, by name are searched for as before",
         {"--preload", "libx.so lib/liby.so:/abs/libz.so", "--audit", "au/a.so:b.so"},
         restart,
         {"--preload", "libx.so /home/u/Bundle/lib/liby.so:/abs/libz.so", "--audit", "/home/u/Bundle/au/a.so:b.so"}},
        {"$ORIGIN stays for the same program",
         {"--library-path", "$ORIGIN/lib:${ORIGIN}/x"},
         restart,
         {"--library-path", "$ORIGIN/lib:${ORIGIN}/x"}},
        {"$ORIGIN names the running program's folder for a copy elsewhere; $ORIGINS is no $ORIGIN",
         {"--library-path", "$ORIGIN/lib:${ORIGIN}/x:$ORIGINS"},
         copy,
         {"--library-path", "/home/u/Bundle/lib:/home/u/Bundle/x:$ORIGINS"}},
        {"--argv0 goes with its value for another file, other options stay",
         {"--argv0", "MB", "--inhibit-cache", "--glibc-hwcaps-mask", "x86-64-v3", "--inhibit-rpath", "a.so"},
         copy,
         {"--inhibit-cache", "--glibc-hwcaps-mask", "x86-64-v3", "--inhibit-rpath", "a.so"}},
        {"--argv0 stays for the same program", {"--argv0", "lib", "--inhibit-cache"}, restart,
         {"--argv0", "lib", "--inhibit-cache"}},
        {"an unknown working folder leaves relative paths as given",
         {"--library-path", "lib", "--preload", "l/a.so"},
         nowhere,
         {"--library-path", "lib", "--preload", "l/a.so"}},
        {"an option the loader may add later, and a last option without its value",
         {"--some-new-option", "--library-path"},
         restart,
         {"--some-new-option", "--library-path"}},
    };
    for (const auto& c : cases) EXPECT_EQ(loader_options_for(c.given, c.target), c.carried) << c.what;
}

// Splicing "/home/u/a:b" or "/srv/c;d" into an element would add a separator, and the element
// would then split differently. The expected output therefore keeps "lib", "$ORIGIN/lib" and
// "l/a.so" exactly as given.
TEST(LoaderOptions, AFolderNameHoldingASeparatorLeavesTheElementAsGiven) {
    const LoaderOptionsTarget target{.working_folder = "/home/u/a:b", .program_folder = "/srv/c;d",
                                     .same_program = false};
    EXPECT_EQ(loader_options_for(Args{"--library-path", "lib:/abs:$ORIGIN/lib", "--preload", "l/a.so"}, target),
              (Args{"--library-path", "lib:/abs:$ORIGIN/lib", "--preload", "l/a.so"}));
}

}  // namespace
}  // namespace mb::platform
