/*
 * Checks the settings record on its way to the JSON file and back, and what loading makes of files
 * that are damaged, foreign or missing. The fixture points the user folders at a fresh temporary
 * folder through environment variables, because loading and saving take no path and find the file
 * from those. Most tests write a file or save a record, load it and compare whole records, then
 * look at the folder for a kept copy of a rejected file or leftovers of a save. The variables
 * belong to the process, so a test may change them freely: SetUp sets them again for the next one.
 */
#include "receiver/settings/settings.hpp"

#include "core/text.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// Every per-user folder points into a fresh temporary folder.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp puts the real name in place of the X characters.
        char pattern[] = "/tmp/vantorel-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        // The runtime folder is the one folder made here. The configuration folder is left out, so
        // a test can see whether loading creates it.
        fs::create_directories(root_ / "runtime");
        ::chmod((root_ / "runtime").c_str(), 0700);
        file_ = root_ / "config" / "Vantorel" / "settings.json";
        bad_ = root_ / "config" / "Vantorel" / "settings.json.bad";
    }
    void TearDown() override {
        // With an error code a failed clean-up does not throw out of the test.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Makes the parent folders and replaces what the file held. The stream is a temporary, so the
    // text is written out and the file closed by the end of the statement. Binary mode keeps each
    // byte as given.
    void write(const fs::path& path, std::string_view text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // The whole file as bytes. A file that is not there reads as an empty text.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Files in the settings folder other than the settings file itself and
    // its kept copy: leftovers of a save.
    std::vector<std::string> stray_files() const {
        std::vector<std::string> out;
        // With an error code a folder that does not exist counts as one without leftovers.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(file_.parent_path(), ec)) {
            const auto name = entry.path().filename().string();
            if (name != "settings.json" && name != "settings.json.bad") out.push_back(name);
        }
        return out;
    }

    fs::path root_;
    fs::path file_;
    fs::path bad_;
};

// The defaults as the file holds them, written out by hand.
constexpr std::string_view kDefaultFile = R"({
  "width": 1920,
  "height": 1080,
  "fps": 30,
  "hw_decode": false,
  "device": "/dev/video10",
  "auto_connect": true,
  "last_phone": null,
  "close_to_tray": true,
  "onboarded": false,
  "effects": {
    "look": "none",
    "brightness": 0.0,
    "contrast": 0.0,
    "saturation": 0.0,
    "temperature": 0.0,
    "blur": false,
    "blur_strength": 0.6
  },
  "captures_dir": null,
  "capture_format": "mp4",
  "scenes": [
    {
      "name": "Meeting",
      "position": "back",
      "lens": "wide",
      "width": 1920,
      "height": 1080,
      "fps": 30,
      "codec": "h264",
      "bitrate": 8000000,
      "zoom": 1.0,
      "mirror": false,
      "torch": false,
      "stabilization": true,
      "effects": {
        "look": "studio",
        "brightness": 0.0,
        "contrast": 0.0,
        "saturation": 0.0,
        "temperature": 0.0,
        "blur": false,
        "blur_strength": 0.6
      }
    },
    {
      "name": "Streaming",
      "position": "back",
      "lens": "wide",
      "width": 1920,
      "height": 1080,
      "fps": 60,
      "codec": "h264",
      "bitrate": 12000000,
      "zoom": 1.0,
      "mirror": false,
      "torch": false,
      "stabilization": true,
      "effects": {
        "look": "vivid",
        "brightness": 0.0,
        "contrast": 0.0,
        "saturation": 0.0,
        "temperature": 0.0,
        "blur": false,
        "blur_strength": 0.6
      }
    },
    {
      "name": "Low light",
      "position": "back",
      "lens": "wide",
      "width": 1920,
      "height": 1080,
      "fps": 30,
      "codec": "h264",
      "bitrate": 8000000,
      "zoom": 1.0,
      "mirror": false,
      "torch": false,
      "stabilization": false,
      "effects": {
        "look": "none",
        "brightness": 0.2,
        "contrast": -0.05,
        "saturation": 0.0,
        "temperature": 0.0,
        "blur": false,
        "blur_strength": 0.6
      }
    },
    null
  ],
  "mic_auto": true,
  "mic_gain_db": 0.0
})";

TEST_F(SettingsFile, SavedDefaultsMatchTheGoldenFile) {
    ASSERT_TRUE(save_settings(default_settings()));
    // Compared byte for byte, so key order, indentation, the form of numbers and the missing
    // newline at the end all count. A new setting or a changed default has to be entered in the
    // text above as well.
    EXPECT_EQ(read(file_), kDefaultFile);
    EXPECT_EQ(load_settings(), default_settings());
    EXPECT_TRUE(stray_files().empty());
}

TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
    const auto s = load_settings();
    EXPECT_EQ(s, default_settings());
    ASSERT_EQ(s.scenes.size(), 4u);
    EXPECT_EQ(s.scenes[0]->name, "Meeting");
    EXPECT_EQ(s.scenes[1]->name, "Streaming");
    EXPECT_EQ(s.scenes[2]->name, "Low light");
    EXPECT_FALSE(s.scenes[3]);
    // Loading must not even make the folder; that is left to the first save.
    EXPECT_FALSE(fs::exists(root_ / "config"));
}

// Each field gets a value other than its default, so one that the writer or the reader forgets
// shows up in the comparison. The values sit at the edges of their types or need escaping.
TEST_F(SettingsFile, EveryFieldSurvivesSaveAndLoad) {
    Settings s;
    // The largest 32-bit value; one more is refused on loading, as a case further down shows.
    s.width = 4294967295u;
    s.height = 0;
    s.fps = 60;
    s.hw_decode = true;
    // A quote, a backslash and a newline, each of which JSON has to escape inside a text.
    s.device = "/dev/video\"7\"\\\n";
    s.auto_connect = false;
    // A four-byte character followed by a control character: the first has to survive as UTF-8,
    // the second needs an escape.
    s.last_phone = "Ana's phone \xF0\x9F\x93\xB1\x01";
    s.close_to_tray = false;
    s.onboarded = true;
    s.effects.look = Look::fade;
    // A float that takes all nine significant digits to come back as the same value.
    s.effects.brightness = -0.333333343f;
    s.effects.blur = true;
    s.effects.blur_strength = 0.1f;
    s.captures_dir = "";
    s.capture_format = CaptureFormat::mkv;
    Scene scene;
    scene.name = "Night";
    scene.position = "front";
    scene.lens = "ultra";
    scene.width = 3840;
    scene.height = 2160;
    scene.fps = 24;
    scene.codec = "hevc";
    // The largest 64-bit value. Passing through a double would round it, so it has to be written
    // and read as an integer.
    scene.bitrate = 18446744073709551615u;
    // This sum is 0.30000000000000004 as a double; a writer that shortened it to 0.3 would fail
    // the comparison.
    scene.zoom = 0.1 + 0.2;
    scene.mirror = true;
    scene.torch = true;
    scene.stabilization = false;
    scene.effects.look = Look::cool;
    scene.effects.temperature = -1;
    // Empty slots on both sides show that a scene keeps its place and the gaps are not closed up.
    s.scenes = {std::nullopt, std::nullopt, scene, std::nullopt};
    s.mic_auto = false;
    s.mic_gain_db = 12.0f;

    ASSERT_TRUE(save_settings(s));
    const auto back = load_settings();
    EXPECT_EQ(back, s);
    ASSERT_TRUE(back.captures_dir);  // an empty text is not absent
    EXPECT_EQ(*back.captures_dir, "");
    EXPECT_FALSE(fs::exists(bad_));
}

// Names as they come from outside: random bytes, valid text cut inside a
// character, encoded surrogates and overlong forms, code points above
// U+10FFFF, control characters and NULs.
std::string hostile_name(std::mt19937& rng) {
    // The NUL piece needs an explicit length, as a view made from the bare literal would end
    // before it. The last two pieces are plain text that merely looks like an escape and must come
    // back as such.
    static const std::string_view kPieces[] = {
        "Ana", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x93\xB1", "\xF0\x9F\x93", "\xE2\x82", "\xC3",
        "\x80", "\xFF", "\xFE", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", std::string_view("\0", 1),
        "\x01", "\x1F", "\x7F", "\xC2\x85", "\n", "\"", "\\", "\\u0000", "\\032",
    };
    std::string out;
    // Zero parts are allowed, so empty names come up too.
    const int parts = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < parts; ++i) {
        // About one part in four is a single random byte, which may fall inside or between
        // characters.
        if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
            out.push_back(static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng)));
        } else {
            out += kPieces[std::uniform_int_distribution<size_t>(0, std::size(kPieces) - 1)(rng)];
        }
    }
    // Sometimes cut at any byte, as a length limit does that does not know
    // about characters.
    if (!out.empty() && std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
        // Cutting a four-byte character after its third byte, for example, leaves a sequence that
        // is not valid UTF-8.
        out.resize(std::uniform_int_distribution<size_t>(0, out.size())(rng));
    }
    return out;
}

// Every text of the record through `change`.
void each_text(Settings& s, const std::function<void(std::string&)>& change) {
    // Optional texts and scenes are visited only where they are set. A text field added to the
    // record has to be added here too, or the hostile names pass it by.
    change(s.device);
    if (s.last_phone) change(*s.last_phone);
    if (s.captures_dir) change(*s.captures_dir);
    for (auto& slot : s.scenes) {
        if (!slot) continue;
        change(slot->name);
        change(slot->position);
        change(slot->lens);
        change(slot->codec);
    }
}

TEST_F(SettingsFile, HostileNamesAlwaysReadBack) {
    // A new seed for each run covers more names over time; the trace prints it with a failure, so
    // that the run can be repeated by putting the number in here.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 300; ++round) {
        Settings held = default_settings();
        // The defaults leave these two and the fourth scene unset. They are filled so that
        // each_text reaches every text there is.
        held.last_phone = "";
        held.captures_dir = "";
        held.scenes[3] = default_scene();
        each_text(held, [&](std::string& t) { t = hostile_name(rng); });
        // Made valid where they enter; a name cut to its limit is cut on a
        // character boundary.
        Settings entered = held;
        each_text(entered, [](std::string& t) { t = std::string(text::cut_utf8(text::valid_utf8(t), 255)); });

        // Texts that are already valid must come back exactly as they went in.
        ASSERT_TRUE(save_settings(entered));
        ASSERT_EQ(load_settings(), entered) << "round " << round;
        // Whatever the record holds, the file the writer makes reads back,
        // its texts made valid.
        ASSERT_TRUE(save_settings(held));
        // Here the record goes in with its raw bytes. What is expected back is the same record
        // with its texts made valid but not shortened, since saving sets no length limit.
        Settings expected = held;
        each_text(expected, [](std::string& t) { t = text::valid_utf8(t); });
        ASSERT_EQ(load_settings(), expected) << "round " << round;
        // A kept copy would mean that the reader had refused a file written by the saver.
        ASSERT_FALSE(fs::exists(bad_)) << "round " << round;
    }
}

TEST_F(SettingsFile, AGainBeyondTheFloatRangeReadsBackAfterTheNextSave) {
    // Both numbers fit a double but not a float, whose range ends near 3.4e38. Narrowed carelessly
    // they would turn into infinity, which JSON has no number for, and the next save would spoil
    // the file.
    for (const char* gain : {"1e39", "-1e300"}) {
        SCOPED_TRACE(gain);
        write(file_, std::string("{\"width\": 1280, \"mic_gain_db\": ") + gain + "}");
        const Settings first = load_settings();
        // The width differs from the default of 1920, which shows that the file was accepted and
        // not replaced by the defaults.
        EXPECT_EQ(first.width, 1280u);
        EXPECT_TRUE(std::isfinite(first.mic_gain_db));
        ASSERT_TRUE(save_settings(first));
        EXPECT_EQ(load_settings(), first);
        EXPECT_FALSE(fs::exists(bad_));
    }
}

struct LoadCase {
    const char* what;
    std::string text;
    // Checks the loaded record; empty when the whole file must be rejected.
    std::function<void(const Settings&)> check;
};

// Starts from the defaults, so an expected record names just what differs from them, and keys
// absent from the file are checked along the way.
Settings with(const std::function<void(Settings&)>& change) {
    Settings s = default_settings();
    change(s);
    return s;
}

TEST_F(SettingsFile, LoadToleranceRules) {
    const auto expect = [](Settings wanted) {
        // The wanted record is captured by value because the check runs later, after the argument
        // is gone.
        return [wanted](const Settings& got) { EXPECT_EQ(got, wanted); };
    };
    Scene named_only = default_scene();
    named_only.name = "Only a name";
    Scene last_wins = default_scene();
    last_wins.name = "second";
    std::string five_scenes = R"({"scenes":[)";
    // Gives {"scenes":[{"name":"s0"}, ... {"name":"s4"}]}, with a comma before each scene but the
    // first.
    for (int i = 0; i < 5; ++i) five_scenes += std::string(i ? "," : "") + R"({"name":"s)" + std::to_string(i) + "\"}";
    five_scenes += "]}";

    // Cases with a check load; those with nullptr reject the whole file. A wrong type inside
    // effects or scenes costs that part alone, which falls back to its default, while a wrong type
    // in one of the other fields rejects everything, as does broken syntax anywhere, even under an
    // unknown key. A repeated key is refused at the top level but the last one wins inside a
    // scene. A record may also be an array in field order: missing ones at the end take defaults,
    // but the last case has 16 values for 15 fields.
    const LoadCase cases[] = {
        {"empty object", "{}", expect(default_settings())},
        {"one key", R"({"width":1280})", expect(with([](Settings& s) { s.width = 1280; }))},
        {"white space around", " \t\r\n{\"fps\":25}\n ", expect(with([](Settings& s) { s.fps = 25; }))},
        {"array form", "[1280, 720]", expect(with([](Settings& s) { s.width = 1280, s.height = 720; }))},
        {"unknown keys", R"({"zzz":{"a":[1,2,{"b":null}]},"Width":"x","fps":24})",
         expect(with([](Settings& s) { s.fps = 24; }))},
        {"mkv", R"({"capture_format":"mkv"})", expect(with([](Settings& s) { s.capture_format = CaptureFormat::mkv; }))},
        {"tagged mkv", R"({"capture_format":{"mkv":null}})",
         expect(with([](Settings& s) { s.capture_format = CaptureFormat::mkv; }))},
        {"empty last phone", R"({"last_phone":""})", expect(with([](Settings& s) { s.last_phone = ""; }))},
        {"null last phone", R"({"last_phone":null})", expect(default_settings())},
        {"mic gain narrowed", R"({"mic_gain_db":-6})", expect(with([](Settings& s) { s.mic_gain_db = -6.0f; }))},
        {"bad effects only", R"({"width":1280,"effects":"warm"})", expect(with([](Settings& s) { s.width = 1280; }))},
        {"null effects", R"({"effects":null,"fps":50})", expect(with([](Settings& s) { s.fps = 50; }))},
        {"effects clamped", R"({"effects":{"brightness":5,"blur_strength":-2,"look":"warm"}})",
         expect(with([](Settings& s) {
             // Values out of range are moved to the nearest limit, 5 to 1 and -2 to 0, without
             // losing the look beside them.
             s.effects.brightness = 1.0f;
             s.effects.blur_strength = 0.0f;
             s.effects.look = Look::warm;
         }))},
        {"empty scenes", R"({"scenes":[]})", expect(with([](Settings& s) { s.scenes = SceneSlots(4); }))},
        {"null scenes", R"({"scenes":null,"fps":50})", expect(with([](Settings& s) { s.fps = 50; }))},
        {"bad scenes only", R"({"scenes":{"name":"x"},"fps":50})", expect(with([](Settings& s) { s.fps = 50; }))},
        {"short scene list", R"({"scenes":[null,{"name":"Only a name"}]})",
         expect(with([&](Settings& s) { s.scenes = {std::nullopt, named_only, std::nullopt, std::nullopt}; }))},
        {"repeated key in a scene", R"({"scenes":[{"name":"first","name":"second"}]})",
         expect(with([&](Settings& s) { s.scenes = {last_wins, std::nullopt, std::nullopt, std::nullopt}; }))},
        {"scene as array", R"({"scenes":[["Arr","front"]]})",
         [](const Settings& s) {
             // The array form holds for a scene as well: the first two values are name and
             // position, and the lens, not given, takes its default.
             ASSERT_TRUE(s.scenes[0]);
             EXPECT_EQ(s.scenes[0]->name, "Arr");
             EXPECT_EQ(s.scenes[0]->position, "front");
             EXPECT_EQ(s.scenes[0]->lens, "wide");
         }},
        {"five scenes cut to four", five_scenes,
         [](const Settings& s) {
             // The first four are kept in order and s4 is dropped, rather than the list being
             // rejected for its length.
             ASSERT_EQ(s.scenes.size(), 4u);
             for (int i = 0; i < 4; ++i) EXPECT_EQ(s.scenes[i]->name, "s" + std::to_string(i));
         }},
        {"one bad scene loses all", R"({"scenes":[{"name":3},{"name":"good"}],"fps":50})",
         expect(with([](Settings& s) { s.fps = 50; }))},
        {"scene with bad effects", R"({"scenes":[{"effects":"warm"}],"fps":50})",
         expect(with([](Settings& s) { s.fps = 50; }))},
        {"scene effects clamped", R"({"scenes":[{"effects":{"contrast":-9}}]})",
         [](const Settings& s) { EXPECT_EQ(s.scenes[0]->effects.contrast, -1.0f); }},
        {"scene width fraction", R"({"scenes":[{"width":1280.0}],"fps":50})",
         expect(with([](Settings& s) { s.fps = 50; }))},

        {"width as string", R"({"width":"1280"})", nullptr},
        {"width with fraction", R"({"width":1280.0})", nullptr},
        {"negative width", R"({"width":-1})", nullptr},
        {"width too large", R"({"width":4294967296})", nullptr},
        {"capitals", R"({"capture_format":"MP4"})", nullptr},
        {"other container", R"({"capture_format":"avi"})", nullptr},
        {"tagged with value", R"({"capture_format":{"mkv":1}})", nullptr},
        {"null device", R"({"device":null})", nullptr},
        {"bool as number", R"({"hw_decode":1})", nullptr},
        {"duplicate key", R"({"width":1280,"width":1280})", nullptr},
        {"malformed unknown key", R"({"zzz":[1,,2]})", nullptr},
        {"malformed effects", R"({"effects":{"look":}})", nullptr},
        {"trailing text", R"({"width":1280} x)", nullptr},
        {"byte-order mark", "\xEF\xBB\xBF{}", nullptr},
        {"empty file", "", nullptr},
        {"white space only", " \n", nullptr},
        {"top-level string", R"("settings")", nullptr},
        {"array too long", "[1,2,3,false,\"d\",true,null,true,false,null,null,\"mp4\",null,true,0.0,1]", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the copy left by the case before, so that one found below was made by this case.
        fs::remove(bad_);
        write(file_, c.text);
        const auto loaded = load_settings();
        EXPECT_EQ(read(file_), c.text) << "loading never changes the file";
        if (c.check) {
            c.check(loaded);
            // Whatever number of scenes the file lists, the record has four slots.
            EXPECT_EQ(loaded.scenes.size(), 4u);
            EXPECT_FALSE(fs::exists(bad_));
        } else {
            EXPECT_EQ(loaded, default_settings());
            EXPECT_EQ(read(bad_), c.text) << "the rejected file is kept";
        }
        EXPECT_TRUE(stray_files().empty());
    }
}

TEST_F(SettingsFile, RejectedFileReplacesAnOlderCopy) {
    write(bad_, "older mistake");
    // The fault is a text where a number belongs. The copy must hold this newer file afterwards,
    // with nothing left of the older one.
    write(file_, R"({"width":"wide"})");
    EXPECT_EQ(load_settings(), default_settings());
    EXPECT_EQ(read(bad_), R"({"width":"wide"})");
}

TEST_F(SettingsFile, UnreadableFileGivesDefaults) {
    // A folder can't be read as a file, which is different from a file with bad content: there is
    // nothing to keep, so no copy appears.
    fs::create_directories(file_);  // a folder in its place
    EXPECT_EQ(load_settings(), default_settings());
    EXPECT_FALSE(fs::exists(bad_));
}

// A name already taken makes the save fail instead of overwriting that file. Each attempt uses up
// its number even when it fails, so with numbers 0 and 1 taken the third save gets through on 2.
TEST_F(SettingsFile, SaveThatCannotCreateItsTemporaryFileChangesNothing) {
    // The save counter belongs to the process, so this runs in a fresh one
    // whose first saves use the counter values 0, 1 and 2.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto fresh_process = [this] {
        bool ok = true;
        // The child reports through its exit code, so a failed check is printed to stderr and
        // remembered, and the remaining ones still run.
        const auto check = [&ok](bool condition, const std::string& what) {
            if (!condition) std::fprintf(stderr, "failed: %s\n", what.c_str());
            ok = ok && condition;
        };
        write(file_, "{}");
        // The process id is part of the name, so this has to be worked out in the child: for the
        // first save the result is settings.json, the id, 0 and tmp, joined by dots.
        const auto temp = [this](int n) {
            return file_.string() + "." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp";
        };
        write(temp(0), "someone else's");
        write(temp(1), "someone else's");
        Settings s;
        s.width = 640;
        for (int n = 0; n < 2; ++n) {
            const auto failed = save_settings(s);
            // The error has to name the temporary file that was in the way, not merely say that
            // saving failed.
            check(!failed && failed.error().message().find(temp(n)) != std::string::npos,
                  "save " + std::to_string(n) + " fails on its temporary file");
            check(read(file_) == "{}", "the old file is unchanged");
            check(read(temp(n)) == "someone else's", "nothing removed");
        }
        check(save_settings(s).ok(), "the third save goes through");
        check(load_settings().width == 640, "the third save is read back");
        check(!fs::exists(temp(2)), "no temporary file left");
        // std::exit skips TearDown, so the child removes its own folder here.
        fs::remove_all(root_);
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(fresh_process(), ::testing::ExitedWithCode(0), "");
}

TEST_F(SettingsFile, SaveThatCannotWriteKeepsTheOldFileAndSaysWhy) {
    write(file_, "{}");
    // Writes past 100 bytes fail with EFBIG (the signal that would stop the
    // process is ignored).
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Lowering the soft limit alone leaves the hard one as it was, which lets the process raise it
    // again afterwards. The defaults take far more than 100 bytes, so the save is bound to hit the
    // limit.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and the old limit put back before anything is checked, since the limit
    // holds for every file the process writes, test reports included.
    const auto failed = save_settings(default_settings());
    ::setrlimit(RLIMIT_FSIZE, &old);

    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message().find("could not save settings: writing"), std::string::npos)
        << failed.error().message();
    EXPECT_EQ(failed.error().os_code(), EFBIG);
    // The old content is intact because the new text goes to a temporary file first and takes the
    // place of the old one only when complete.
    EXPECT_EQ(read(file_), "{}");
    EXPECT_TRUE(stray_files().empty()) << "the temporary file is removed";
}

TEST_F(SettingsFile, SaveThroughALinkReplacesItsTarget) {
    const auto real = root_ / "elsewhere" / "my-settings.json";
    write(real, "{}");
    fs::create_directories(file_.parent_path());
    fs::create_symlink(real, file_);
    Settings s;
    s.fps = 15;
    ASSERT_TRUE(save_settings(s));
    // Replacing the file at the link's own path would turn the link into a plain file and leave
    // its target stale. The save has to follow the link and replace what it points to.
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_EQ(fs::read_symlink(file_), real);
    EXPECT_EQ(load_settings().fps, 15u);
    EXPECT_EQ(read(real), format_settings(s));
}

TEST_F(SettingsFile, NoConfigurationFolder) {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    // With neither variable set there is no place for the file. Loading still gives a usable
    // record, while saving reports failure rather than picking some other folder.
    EXPECT_FALSE(settings_path());
    EXPECT_EQ(load_settings(), default_settings());
    EXPECT_FALSE(save_settings(default_settings()));
    EXPECT_FALSE(autostart_enabled());
}

TEST_F(SettingsFile, PathsFollowTheUserFolders) {
    EXPECT_EQ(settings_path(), file_);
    ::unsetenv("XDG_CONFIG_HOME");
    // Without XDG_CONFIG_HOME the path falls back to .config under HOME, as the XDG base directory
    // convention has it.
    EXPECT_EQ(settings_path(), root_ / "home" / ".config" / "Vantorel" / "settings.json");
}

TEST_F(SettingsFile, AutostartFollowsTheEntry) {
    const auto entry = root_ / "config" / "autostart" / "vantorel.desktop";
    EXPECT_FALSE(autostart_enabled());
    // Makes a folder at the entry's own path, so that existence alone can be told apart from being
    // a file.
    fs::create_directories(entry);
    EXPECT_FALSE(autostart_enabled()) << "a folder is not an entry";
    fs::remove(entry);
    write(entry, "[Desktop Entry]\n");
    EXPECT_TRUE(autostart_enabled());
}

TEST(SettingsRecord, EqualityFieldByField) {
    EXPECT_EQ(default_settings(), default_settings());
    // Each change touches a single field, so a field left out of the comparison makes one of them
    // fail. The last shortens the slot list to three, which must count as different from four.
    const std::function<void(Settings&)> changes[] = {
        [](Settings& s) { s.device += "x"; },
        [](Settings& s) { s.last_phone = ""; },
        [](Settings& s) { s.captures_dir = "/tmp"; },
        [](Settings& s) { s.mic_gain_db = 0.5f; },
        [](Settings& s) { s.effects.blur = true; },
        [](Settings& s) { s.capture_format = CaptureFormat::mkv; },
        [](Settings& s) { s.scenes[3] = default_scene(); },
        [](Settings& s) { s.scenes[0]->zoom = 2.0; },
        [](Settings& s) { s.scenes.pop_back(); },
    };
    for (const auto& change : changes) EXPECT_NE(with(change), default_settings());

    // Numbers compare as floats.
    EXPECT_EQ(with([](Settings& s) { s.mic_gain_db = -0.0f; }), default_settings());
    // NaN is not equal to itself, so a record holding one differs even from itself. Code that
    // compares records to find changes would see one each time.
    const auto nan = with([](Settings& s) { s.scenes[0]->zoom = std::nan(""); });
    EXPECT_NE(nan, nan);

    SceneSlots a = default_scenes();
    SceneSlots b = a;  // a deep copy
    // If the copy shared its scenes, this would rename the one in the first list as well.
    b[0]->name += " copy";
    EXPECT_EQ(a[0]->name, "Meeting");
    EXPECT_FALSE(scene_slots_equal(a, b));
    EXPECT_TRUE(scene_slots_equal(a, default_scenes()));
    // Empty slots are equal to each other, but not to filled ones.
    EXPECT_TRUE(scene_slots_equal(SceneSlots(4), SceneSlots(4)));
    EXPECT_FALSE(scene_slots_equal(SceneSlots(4), default_scenes()));
}

}  // namespace
}  // namespace vantorel
