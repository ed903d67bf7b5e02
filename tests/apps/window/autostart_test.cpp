// The autostart entry: which program paths go into it, that the desktop's
// launcher reads them back exactly, and writing and removing it.
#include "platform/shell/autostart.hpp"
#include "tests/support/dbus.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/platform_env.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::file_text;

TEST(AutostartEntry, RefusesPathsThatWouldChangeTheCommand) {
    testing::EngineFolders folders;  // private XDG_CONFIG_HOME
    const struct {
        std::string path;
        bool ok;
    } cases[] = {
        {"/opt/vantorel/vantorel_app", true},
        {"/opt/my apps/vantorel_app", true},
        {"/opt/a\"b$c`d\\e/vantorel_app", true},
        {"/opt/café/vantorel_app", true},
        {"/opt/a\nb/vantorel_app", false},
        {"/opt/a\tb/vantorel_app", false},
        {"/opt/a\x7f" "b/vantorel_app", false},
        {"/opt/a\xc2\x85" "b/vantorel_app", false},  // U+0085, a C1 control
        {"/opt/a%fb/vantorel_app", true},  // the percent sign is doubled, not refused
        {"/opt/\xff/vantorel_app", false},
        {std::string("/opt/a\0b", 8), false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(shell::autostart_exec(c.path).ok(), c.ok);
        EXPECT_EQ(shell::enable_autostart(c.path).ok(), c.ok);
        EXPECT_EQ(shell::autostart_entry_exists(), c.ok) << "nothing is written for a refused path";
        EXPECT_TRUE(shell::disable_autostart());
    }
}

TEST(AutostartEntry, QuotesThePathForTheLauncher) {
    EXPECT_EQ(*shell::autostart_exec("/opt/my apps/vantorel_app"), "\"/opt/my apps/vantorel_app\" --minimized");
    // Quoting puts a backslash before '"', '$', '`' and '\'; then every
    // backslash is doubled for the string value.
    EXPECT_EQ(*shell::autostart_exec("/a\"b$c`d\\e"), "\"/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\" --minimized");
    // A literal percent sign is doubled, so it never reads as a field code.
    EXPECT_EQ(*shell::autostart_exec("/opt/100% a%f/vantorel_app"), "\"/opt/100%% a%%f/vantorel_app\" --minimized");
}

TEST(AutostartEntry, TheLauncherStartsExactlyThePathWithMinimized) {
    testing::EngineFolders folders;  // private XDG_CONFIG_HOME
    testing::TempDir root;
    const auto dir = root.path() / "my \"apps\" $HOME `id` back\\slash";
    std::filesystem::create_directories(dir);
    const auto program = dir / "vantorel_app";
    const auto seen = root.path() / "argv";
    {
        std::ofstream script(program);
        script << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << seen.string() << "'\n";
    }
    ::chmod(program.c_str(), 0755);
    ASSERT_TRUE(shell::enable_autostart(program.string()));
    const auto entry = *shell::autostart_entry_path();
    ASSERT_TRUE(shell::autostart_entry_exists());

    // The desktop's own launcher (GLib's GDesktopAppInfo, run by `gio
    // launch` in a process of its own) on a private bus.
    testing::PrivateBus bus;
    testing::Process launch({"/usr/bin/gio", "launch", entry.string()},
                            {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    const auto code = launch.wait_exit(60s);
    ASSERT_TRUE(code);
    ASSERT_EQ(*code, 0) << launch.error_text();
    ASSERT_TRUE(testing::wait_until([&] { return file_text(seen).find('\n') != std::string::npos &&
                                                  file_text(seen).find("--minimized") != std::string::npos; },
                                    30s));
    EXPECT_EQ(file_text(seen), program.string() + "\n--minimized\n");
}

// GLib's launcher and systemd's autostart generator look for the program
// before they undo "%%", so neither starts such an entry; by the entry's own
// rules it reads back as the path.
TEST(AutostartEntry, APercentSignInThePathReadsBackByTheEntryRules) {
    testing::EngineFolders folders;  // private XDG_CONFIG_HOME
    const std::string program = "/opt/100% sure/%f %%u \"$x\"/vantorel_app";
    ASSERT_TRUE(shell::enable_autostart(program));
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, shell::autostart_entry_path()->c_str(), G_KEY_FILE_NONE, nullptr));
    char* value = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);  // the string-value rule undone
    g_key_file_free(file);
    ASSERT_NE(value, nullptr);
    const std::string exec = value;
    g_free(value);
    // Field codes: "%%" is a percent sign, and no other code may appear.
    std::string plain;
    for (size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] == '%') {
            ASSERT_LT(i + 1, exec.size());
            ASSERT_EQ(exec[i + 1], '%') << "a field code in " << exec;
            ++i;
        }
        plain += exec[i];
    }
    // Then the quoting rule, which is the shell's inside double quotes.
    char** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(plain.c_str(), nullptr, &argv, nullptr));
    std::vector<std::string> args;
    for (char** a = argv; *a; ++a) args.emplace_back(*a);
    g_strfreev(argv);
    EXPECT_EQ(args, (std::vector<std::string>{program, "--minimized"}));
    EXPECT_TRUE(shell::disable_autostart());
}

TEST(AutostartEntry, WrittenWholeAndRemovedAMissingOneCountsAsRemoved) {
    testing::EngineFolders folders;
    EXPECT_FALSE(shell::autostart_entry_exists());
    ASSERT_TRUE(shell::enable_autostart("/opt/vantorel/vantorel_app"));
    const auto entry = *shell::autostart_entry_path();
    EXPECT_EQ(file_text(entry), *shell::autostart_entry_text("/opt/vantorel/vantorel_app"));
    // Written again for a moved program: the whole entry is replaced.
    ASSERT_TRUE(shell::enable_autostart("/srv/vantorel_app"));
    EXPECT_EQ(file_text(entry), *shell::autostart_entry_text("/srv/vantorel_app"));
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(entry.parent_path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "no temporary file is left";
    EXPECT_TRUE(shell::disable_autostart());
    EXPECT_FALSE(shell::autostart_entry_exists());
    EXPECT_TRUE(shell::disable_autostart()) << "missing counts as removed";
}

}  // namespace
}  // namespace vantorel
