/*
 * Defines the pfx-host command line on CLI11. A CommandLine object builds the info, run, load, map
 * and help subcommands and their options once, and those definitions give the parsing, the usage
 * text, each command's help and the usage errors. Option values go through addValue, whose
 * callbacks check each value and store it into RunOptions or MapOptions as it is parsed, and which
 * record the text used when a value is missing or refused. run parses, turns leftover arguments
 * into usage errors, and then runCommand dispatches to the plug-in listing, the map renderer, the
 * help text or runRun. Every usage error exits with 2, and each public entry builds a fresh
 * CommandLine, so no parsed option outlives a call.
 */
#include "host/commands.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/host_session.h"
#include "host/map_command.h"
#include "host/panel_shot.h"
#include "host/run_command.h"
#include "host/scene_file.h"
#include "platform/cuda/sim_device.h"
#include "platform/win/wide_text.h"

namespace {

constexpr size_t kTextColumns = 100;  // the usage text and the help are wrapped to this width
constexpr size_t kHelpColumn = 28;    // where the help's descriptions of options start

// `words` joined by blanks into lines of at most `width` characters (a longer word has a line of
// its own), the lines joined by "\n" + `indent`.
std::string wrapped(const std::vector<std::string>& words, size_t width, const std::string& indent) {
    // Words are gathered into `line` until the next one would pass the width, then the line is
    // flushed. With width 10 and the words alpha, beta, gamma the result is "alpha beta", a
    // newline and the indent, then "gamma".
    std::string result, line;
    for (const std::string& word : words) {
        // The first word of a line is never moved on, so a word longer than the width stands
        // alone.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            result += line + "\n" + indent;
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return result + line;
}

// `text` wrapped at its blanks.
std::string wrapped(const std::string& text, size_t width, const std::string& indent) {
    std::vector<std::string> words;
    // The loop runs while start <= size, so empty text gives one empty word and two blanks in a
    // row give an empty word. "a  b" therefore comes back as "a  b" when it fits.
    for (size_t start = 0; start <= text.size();) {
        // find answers npos when no blank is left; the min turns that into the end of the text.
        const size_t end = std::min(text.find(' ', start), text.size());
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return wrapped(words, width, indent);
}

bool parseInt(const std::string& s, int& out) {
    // The whole string must be a number: "12x", "" and "+5" are refused, and so is a value outside
    // int, which from_chars reports as out of range.
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool parseFloat(const std::string& s, float& out) {
    // Without this check strtof would read "" as 0.
    if (s.empty()) return false;
    char* end = nullptr;
    const float v = std::strtof(s.c_str(), &end);
    // Trailing characters are refused, and so are "inf", "nan" and values that overflow to
    // infinity.
    if (*end || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// "A-B" or "N" with non-negative frames, or "A..B" (which also allows negative frames); every
// frame within the bounds a scene file has.
bool parseFrames(const std::string& s, int& first, int& last) {
    // Both ends must lie within plus or minus kSceneMaxFrame, with first not after last.
    auto inBounds = [&] { return first >= -kSceneMaxFrame && last <= kSceneMaxFrame && first <= last; };
    size_t dots = s.find("..");
    if (dots != std::string::npos)
        return parseInt(s.substr(0, dots), first) && parseInt(s.substr(dots + 2), last) && inBounds();
    // The search starts at index 1, so a leading minus is not taken as the separator. "-3" then
    // parses as one negative frame and is refused by first >= 0, while "2-7" gives 2 and 7.
    size_t dash = s.find('-', 1);
    // The comma sets last to first before the bounds are checked: "5" plays frame 5 alone.
    if (dash == std::string::npos) return parseInt(s, first) && first >= 0 && (last = first, inBounds());
    return parseInt(s.substr(0, dash), first) && parseInt(s.substr(dash + 1), last) && first >= 0 &&
           inBounds();
}

// "WxH" with each side within 1..most.
bool parseSize(const std::string& s, int most, int& width, int& height) {
    // Either x or X separates the sides: "640x480" and "640X480" both give 640 by 480.
    const size_t x = s.find_first_of("xX");
    int w = 0, h = 0;
    if (x == std::string::npos || !parseInt(s.substr(0, x), w) || !parseInt(s.substr(x + 1), h)) return false;
    if (w < 1 || h < 1 || w > most || h > most) return false;
    width = w, height = h;
    return true;
}

// "NAME=VALUE" with a name.
bool parseAssignment(const std::string& s, std::pair<std::string, std::string>& out) {
    const size_t eq = s.find('=');
    // An empty name is refused. The value may be empty, and only the first '=' splits, so "a=b=c"
    // gives name a and value "b=c".
    if (eq == std::string::npos || eq == 0) return false;
    out = {s.substr(0, eq), s.substr(eq + 1)};
    return true;
}

std::string hex8(uint32_t v) {
    char buf[16];
    // Always eight hex digits after 0x; ten characters plus the terminator fit in the buffer.
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

std::string narrow(const MCHAR* s) {
    // A null text prints as nothing.
    return s ? wideToUtf8(s) : std::string();
}

int infoCommand(std::ostream& out, std::ostream& err) {
    // The plug-ins load into a session that lives only for this listing; load errors are collected
    // and printed after the cards.
    HostSession session;
    std::vector<std::string> errors;
    session.loadPlugins(defaultPluginDir(), errors);
    for (const auto& p : session.plugins()) {
        char version[16];
        std::snprintf(version, sizeof version, "0x%08lx", static_cast<unsigned long>(p->version()));
        out << "plug-in " << p->fileName() << ": \"" << wideToUtf8(p->description()) << "\"  version "
            << version << (p->canAutoDefer() ? "  (can defer loading)" : "") << "\n";
        for (ClassDesc* d : p->classes()) {
            out << "  class \"" << narrow(d->ClassName()) << "\"  category \"" << narrow(d->Category())
                << "\"  super class " << hex8(d->SuperClassID()) << "  class id ("
                << hex8(d->ClassID().PartA()) << ", " << hex8(d->ClassID().PartB()) << ")  "
                << (d->IsPublic() ? "public" : "hidden");
            if (d->InternalName()) out << "  internal \"" << narrow(d->InternalName()) << "\"";
            out << "\n";
        }
    }
    PfxSimConfig sim = pfxSimConfig();
    if (sim.cards.empty()) out << "cards: none (no CUDA device)\n";
    for (size_t i = 0; i < sim.cards.size(); ++i) {
        const PfxSimCard& c = sim.cards[i];
        char line[400];
        // The memory is shown in units of 2^30 bytes, so 8,589,934,592 bytes prints as 8.00;
        // snprintf truncates a line longer than the buffer.
        std::snprintf(line, sizeof line,
                      "card %zu: \"%s\"  %.2f GB  compute capability %d.%d  %d multiprocessors  %d C\n", i,
                      c.name.c_str(), double(c.totalMem) / double(1ull << 30), c.major, c.minor,
                      c.multiProcessorCount, c.temperatureC);
        out << line;
    }
    for (const std::string& e : errors) err << "pfx-host info: " << e << "\n";
    // Exit 1 when any plug-in failed to load, even though everything else was listed.
    return errors.empty() ? 0 : 1;
}

// Every command of pfx-host and its options, defined once: parsing, the usage text, each
// command's help and the usage errors all come from these definitions.
class CommandLine {
public:
    // Builds every command, option and help text; the option callbacks write into runOptions_ and
    // mapOptions_ while parsing.
    CommandLine();
    // Parses `args` (the command first) and runs the command; returns its exit code.
    int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
    // The usage text: every command's synopsis, then what each does.
    std::string usage() const;

private:
    // Reads the value of an option taking one: `take` checks and stores it, false when it refuses
    // it. `refusal` follows the option's name in the usage error when the value is refused or
    // missing ("needs a folder").
    using Take = std::function<bool(const std::string&)>;
    CLI::Option* addValue(CLI::App& cmd, const std::string& name, const std::string& value,
                          const std::string& help, const std::string& refusal, Take take);
    void defineRun(CLI::App& cmd, bool load);
    void defineMap(CLI::App& cmd);
    // "pfx-host run SCENE|--load FILE.max [--frames A-B] ...", wrapped.
    std::string synopsis(const CLI::App& cmd) const;
    // The command's usage error: the message, then the command's synopsis. Returns 2.
    int usageError(const CLI::App* cmd, const std::string& message, std::ostream& err) const;
    CLI::App* command(const std::string& name) const;
    int runCommand(CLI::App* cmd, std::ostream& out, std::ostream& err);

    // The root app: its subcommands are owned by it and reached through the pointers below.
    CLI::App app_{
        "pfx-host: the headless host program. It loads the plug-ins, plays scene files and writes "
        "what they produce.",
        "pfx-host"};
    CLI::App *info_ = nullptr, *run_ = nullptr, *load_ = nullptr, *map_ = nullptr, *help_ = nullptr;
    // Filled by the option callbacks during parse, then read by runCommand; run and load share
    // these options.
    RunOptions runOptions_;
    MapOptions mapOptions_;
    // Empty when help is given no command, which then prints the whole usage.
    std::string helpTopic_;
    // The refusal text of each value option, used for the error when an option ends the line
    // without its value.
    std::map<const CLI::Option*, std::string> refusals_;
    // A positional that an option can stand for (SCENE or --load FILE.max): shown as one choice.
    std::map<const CLI::Option*, const CLI::Option*> alternatives_;
    std::set<const CLI::Option*> optional_;  // positionals that may be left out
};

// The help of a command: its synopsis, what it does, its options, and its footer, wrapped to the
// width.
class HelpFormatter : public CLI::Formatter {
public:
    // The synopsis comes from CommandLine, so a command's help opens with the same line as its
    // usage errors. column_width puts option descriptions at kHelpColumn.
    explicit HelpFormatter(std::function<std::string(const CLI::App*)> synopsis)
        : synopsis_(std::move(synopsis)) {
        column_width(kHelpColumn);
    }
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode mode) const override {
        // The name argument is not used; the synopsis takes the place of CLI11's usage line.
        return synopsis_(app) + "\n\n" + make_description(app) + make_positionals(app) +
               make_groups(app, mode) + "\n" + make_footer(app);
    }
    std::string make_description(const CLI::App* app) const override {
        return wrapped(app->get_description(), kTextColumns, "") + "\n";
    }
    std::string make_option_desc(const CLI::Option* opt) const override {
        // Narrowed by the name column so the wrapped text stays within kTextColumns.
        return wrapped(opt->get_description(), kTextColumns - kHelpColumn, "");
    }

private:
    std::function<std::string(const CLI::App*)> synopsis_;
};

CommandLine::CommandLine() {
    // Set before any subcommand is added, because CLI11 subcommands take their parent's formatter
    // when created.
    app_.formatter(std::make_shared<HelpFormatter>([this](const CLI::App* cmd) { return synopsis(*cmd); }));
    app_.set_help_flag("-h,--help", "print what the command and its options do");
    // Unknown arguments are kept instead of thrown, so run reports the first of them with its own
    // wording.
    app_.allow_extras();
    // No command or one command; run refuses the empty case before parsing.
    app_.require_subcommand(0, 1);
    info_ = app_.add_subcommand("info",
                                "Lists the plug-ins of this build with their classes (name, category, super "
                                "class, class id), and the simulated card.");
    run_ = app_.add_subcommand("run",
                               "Builds a scene file's scene (or loads a scene saved with --save) and plays "
                               "its frames, printing one line per frame and a summary.");
    load_ =
        app_.add_subcommand("load", "Plays a scene saved with run --save; the same as run --load FILE.max.");
    map_ = app_.add_subcommand("map",
                               "Renders a texture map of the map plug-in over a plane of shading points "
                               "into a PNG.");
    help_ = app_.add_subcommand("help", "Prints this text, or with a command's name that command's options.");
    for (CLI::App* cmd : {info_, run_, load_, map_, help_}) cmd->allow_extras();
    // The same runOptions_ serve both: run takes SCENE or --load, load takes FILE.max as its
    // positional.
    defineRun(*run_, false);
    defineRun(*load_, true);
    defineMap(*map_);
    // Marked optional so the synopsis shows it in brackets.
    optional_.insert(
        help_->add_option("COMMAND", helpTopic_, "the command whose options to print")->type_name(""));
    // Appended to the footer of run and load, after the frame line's description.
    const std::string exits =
        "Exit codes: 0 done, 1 an error (or something asked for was not all done), 2 a usage error, 3 no "
        "frame "
        "simulated anything.";
    for (CLI::App* cmd : {run_, load_})
        cmd->footer(
            wrapped("The frame line: frame, particles, substeps, milliseconds, the elapsed wall time and an "
                    "estimate of the time left, the surface mesh's vertices and faces, then the plug-in's "
                    "reason when the frame did not simulate. The summary: frames played and simulated, "
                    "particles, wall time split into simulation, pictures and files, the files written, and "
                    "each kind of reason with its frame count. " +
                        exits,
                    kTextColumns, ""));
    map_->footer(mapNamesHelp());
}

CLI::Option* CommandLine::addValue(CLI::App& cmd, const std::string& name, const std::string& value,
                                   const std::string& help, const std::string& refusal, Take take) {
    CLI::Option* opt = cmd.add_option_function<std::string>(
        name,
        [name, refusal, take](const std::string& v) {
            // The message reads as the option name followed by its refusal, for example "--frames
            // needs A-B with ...".
            if (!take(v)) throw CLI::ValidationError(name + " " + refusal);
        },
        help);
    // Each value is checked as it is read, so the first bad one is the one reported; a later
    // value of the same option replaces an earlier one.
    opt->type_name(value)->trigger_on_parse()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Kept so that a missing value gets the same text as a refused one.
    refusals_[opt] = refusal;
    return opt;
}

void CommandLine::defineRun(CLI::App& cmd, bool load) {
    RunOptions& o = runOptions_;
    // Makes a taker that refuses an empty value and otherwise stores it into the given field. The
    // field lives in runOptions_, so it stays valid as long as this CommandLine.
    auto text = [](std::string& to) {
        return [&to](const std::string& v) { return !v.empty() && (to = v, true); };
    };
    if (load) {
        cmd.add_option("FILE.max", o.loadPath, "the saved scene to play (written by run --save)")
            ->type_name("");
    } else {
        CLI::Option* scene =
            cmd.add_option("SCENE", o.scenePath, "the scene file (JSON) to build and play")->type_name("");
        // Recorded so the synopsis shows "SCENE|--load FILE.max" as one choice and leaves --load
        // out of the option list.
        alternatives_[scene] =
            addValue(cmd, "--load", "FILE.max", "instead of a scene file, play a scene saved with --save",
                     "needs a saved scene file", text(o.loadPath));
    }
    addValue(cmd, "--frames", "A-B",
             "the frames to play: A-B or N (from 0 on), or A..B (also negative), each within " +
                 std::to_string(-kSceneMaxFrame) + " .. " + std::to_string(kSceneMaxFrame) +
                 " (default: the scene's range)",
             "needs A-B with 0 <= A <= B (or A..B), each within " + std::to_string(-kSceneMaxFrame) + " .. " +
                 std::to_string(kSceneMaxFrame),
             [&o](const std::string& v) { return (o.haveFrames = parseFrames(v, o.first, o.last)); });
    addValue(
        cmd, "--out", "DIR",
        "the output folder, instead of the scene's \"output\" (files the scene writes by a relative path go "
        "there too, and may not leave it; files it reads by a relative path are found beside the scene)",
        "needs a folder", text(o.outDir));
    // Flags take no value and go through CLI11 directly, without a refusal text.
    cmd.add_flag("--cache", o.wantCache,
                 "write the cache frame of every simulated frame into the output folder");
    cmd.add_flag(
        "--prt", o.wantPrt,
        "write the fluid's PRT file and the whitewater layers' PRT files of every simulated frame into the "
        "output folder");
    cmd.add_flag(
        "--obj", o.wantObj,
        "write the surface mesh of every simulated frame as OBJ into the output folder (BUILD SURFACE MESH "
        "on; one file per substance when several have faces; a frame with no surface writes nothing)");
    addValue(cmd, "--set", "FIELD=VALUE",
             "set a fluid setting by field name after the scene's own settings, checked as the scene's "
             "\"settings\" are (repeatable, applied in order)",
             "needs FIELD=VALUE",
             [&o](const std::string& v) {
                 std::pair<std::string, std::string> field;
                 return parseAssignment(v, field) && (o.overrides.push_back(field), true);
             })
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    addValue(
        cmd, "--save", "FILE.max",
        "save the scene with the plug-in's data after the last frame (its place is checked before the first; "
        "never the scene file or another file the run reads)",
        "needs a file", text(o.savePath));
    addValue(
        cmd, "--pictures", "DIR",
        "write a viewport picture of every frame (DIR/frame_NNNN.png) and a contact sheet "
        "(DIR/contact_sheet.png), seen through the scene's camera, after removing an earlier run's pictures "
        "from DIR",
        "needs a folder", text(o.picturesDir));
    addValue(cmd, "--sheet-every", "N",
             "the contact sheet shows every Nth frame (default: at most 12 frames)",
             "needs a whole number of frames, 1 or more",
             [&o](const std::string& v) { return parseInt(v, o.sheetEvery) && o.sheetEvery >= 1; });
    addValue(
        cmd, "--viewport", "legacy|items",
        "draw the fluid in the pictures through its legacy viewport drawing, or through its render items "
        "(the default)",
        "takes legacy or items", [&o](const std::string& v) {
            // Only these two exact words are taken; anything else is refused with the option's
            // refusal text.
            if (v != "legacy" && v != "items") return false;
            o.viewport = v == "legacy" ? ViewportMode::Legacy : ViewportMode::RenderItems;
            return true;
        });
    addValue(
        cmd, "--panel-shot", "FILE.png",
        "write a picture of the editor panel after the last frame (its place is checked before the first)",
        "needs a file", text(o.panelShot));
    addValue(cmd, "--panel-size", "WxH",
             "resize the panel's window to WxH pixels before --panel-shot (a size the window cannot take is "
             "refused "
             "before the first frame)",
             "needs WxH, each 1 to 20000 pixels",
             [&o](const std::string& v) { return parsePanelSize(v, o.panelWidth, o.panelHeight); });
    addValue(cmd, "--diag", "FILE",
             "write the plug-in's diagnostic log after the last frame, through its scripting function "
             "writeDiag as "
             "a script would (its place is checked before the first frame)",
             "needs a file", text(o.diagPath));
}

void CommandLine::defineMap(CLI::App& cmd) {
    MapOptions& o = mapOptions_;
    cmd.add_option("NAME", o.name,
                   "the texture map, by class name, internal name or scripting name (see below)")
        ->type_name("")
        ->required();
    addValue(cmd, "--out", "FILE.png", "the picture to write", "needs a file", [&o](const std::string& v) {
        return !v.empty() && (o.out = v, true);
    })->required();
    addValue(cmd, "--output", "OUTPUT", "the map's output, by name or number (see below)",
             "needs an output name or number",
             [&o](const std::string& v) { return !v.empty() && (o.outputText = v, true); });
    addValue(
        cmd, "--param", "name=value",
        "set a parameter of the map (material and look first, so that a look's values can be edited after "
        "it; repeatable)",
        "needs name=value",
        [&o](const std::string& v) {
            std::pair<std::string, std::string> param;
            return parseAssignment(v, param) && (o.params.push_back(param), true);
        })
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    addValue(
        cmd, "--size", "WxH", "the picture's size in pixels (default 256x256)",
        "needs WxH, each 1 to " + std::to_string(kMapMaxImageSide) + " pixels",
        [&o](const std::string& v) { return parseSize(v, kMapMaxImageSide, o.plane.width, o.plane.height); });
    addValue(
        cmd, "--frame", "F", "the time to shade at, in frames (default 0)",
        "needs a frame between " + std::to_string(-kSceneMaxFrame) + " and " + std::to_string(kSceneMaxFrame),
        [&o](const std::string& v) {
            // Fractional frames are allowed; the magnitude must stay within kSceneMaxFrame.
            return parseFloat(v, o.frame) && std::fabs(o.frame) <= float(kSceneMaxFrame);
        });
    addValue(cmd, "--extent", "E", "the plane's size in object units (default 100)", "needs a size above 0",
             [&o](const std::string& v) { return parseFloat(v, o.plane.extent) && o.plane.extent > 0.f; });
    cmd.add_flag(
        "--normalize", o.normalize,
        "stretch the picture's own range of values to 0..1 instead of clipping to 0..1 (for the signed "
        "outputs: bump, height, vectors)");
    addValue(cmd, "--threads", "N", "the threads that shade (default: all cores)",
             "needs a whole number 1 to 1024", [&o](const std::string& v) {
                 // From_chars already refuses a non-number; the range keeps it to 1..1024.
                 return parseInt(v, o.plane.threads) && o.plane.threads >= 1 && o.plane.threads <= 1024;
             });
}

std::string CommandLine::synopsis(const CLI::App& cmd) const {
    // The root app's synopsis is the whole usage text.
    if (&cmd == &app_) return usage();
    std::vector<std::string> words;
    std::vector<const CLI::Option*> shown;
    // Positionals come first, in the order they were defined.
    for (const CLI::Option* p : cmd.get_options([](const CLI::Option* o) { return o->get_positional(); })) {
        std::string word = p->get_name(true);
        if (optional_.count(p)) word = "[" + word + "]";
        // The alternative is shown beside its positional and remembered, so the option loop does
        // not list it a second time.
        if (auto alt = alternatives_.find(p); alt != alternatives_.end()) {
            word += "|" + alt->second->get_name() + " " + alt->second->get_type_name();
            shown.push_back(alt->second);
        }
        words.push_back(word);
    }
    for (const CLI::Option* o : cmd.get_options([](const CLI::Option* o) { return o->nonpositional(); })) {
        if (o == cmd.get_help_ptr() || std::find(shown.begin(), shown.end(), o) != shown.end()) continue;
        std::string word = o->get_name();
        // Options taking a value show its type name, for example "--frames A-B"; flags expect no
        // value and show only their name.
        if (o->get_items_expected_max() > 0) word += " " + o->get_type_name();
        if (!o->get_required()) word = "[" + word + "]";
        if (o->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll) word += "...";
        words.push_back(word);
    }
    const std::string head = "usage: pfx-host " + cmd.get_name();
    if (words.empty()) return head;
    // For run the head "usage: pfx-host run" is 19 characters, so the words wrap at 80 columns and
    // continuation lines are indented by 20 blanks, under the first word.
    return head + " " + wrapped(words, kTextColumns - head.size() - 1, std::string(head.size() + 1, ' '));
}

std::string CommandLine::usage() const {
    std::string text;
    for (const CLI::App* cmd : {info_, run_, load_, map_, help_}) {
        std::string line = synopsis(*cmd);
        if (!text.empty()) line.replace(0, 6, "      ");  // "usage:" once, at the top
        text += line + "\n";
    }
    text += "\ncommands:\n";
    for (const CLI::App* cmd : {info_, run_, load_, map_, help_}) {
        const std::string name = "  " + cmd->get_name();
        // The names are padded to column 8, so "  run" gets three blanks and "  info" gets two,
        // and every description starts at the same place.
        text += name + std::string(8 - name.size(), ' ') +
                wrapped(cmd->get_description(), kTextColumns - 8, std::string(8, ' ')) + "\n";
    }
    text += "\npfx-host COMMAND --help (or pfx-host help COMMAND) says what each of its options does.\n";
    return text;
}

int CommandLine::usageError(const CLI::App* cmd, const std::string& message, std::ostream& err) const {
    if (!cmd) {
        // An unknown command gets the full usage text.
        err << "pfx-host: " << message << "\n" << usage();
        return 2;
    }
    // A known command's error shows only that command's synopsis.
    err << "pfx-host " << cmd->get_name() << ": " << message << "\n" << synopsis(*cmd) << "\n";
    if (cmd == map_) err << mapNamesHelp();  // the names the values take, which a usage error is often about
    err << "(pfx-host " << cmd->get_name() << " --help says what each option does)\n";
    return 2;
}

CLI::App* CommandLine::command(const std::string& name) const {
    for (CLI::App* cmd : {info_, run_, load_, map_, help_})
        if (cmd->get_name() == name) return cmd;
    return nullptr;
}

int CommandLine::run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        // No arguments at all is a usage error, but the text goes to out.
        out << usage();
        return 2;
    }
    // Help asked for before any command prints the usage and succeeds.
    if (args[0] == "--help" || args[0] == "-h") {
        out << usage();
        return 0;
    }
    CLI::App* cmd = command(args[0]);
    // The first argument must be a command's name; this is checked before CLI11 sees the line.
    if (!cmd) return usageError(nullptr, "unknown command '" + args[0] + "'", err);
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 reads from the back
    try {
        app_.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // The help of the command named first, written to out with exit 0.
        out << cmd->help();
        return 0;
    } catch (const CLI::ArgumentMismatch& e) {
        // An option missing its value: the command line ends with the option.
        const CLI::Option* opt = cmd->get_option_no_throw(args.back());
        if (auto refusal = refusals_.find(opt); opt && refusal != refusals_.end())
            return usageError(cmd, args.back() + " " + refusal->second, err);
        return usageError(cmd, e.what(), err);
    } catch (const CLI::ParseError& e) {
        return usageError(cmd, e.what(), err);
    }
    // What no option or positional took, in the order given.
    std::vector<std::string> extra = cmd->remaining();
    for (const std::string& a : app_.remaining()) extra.push_back(a);
    if (!extra.empty()) {
        const std::string& a = extra.front();
        return usageError(
            cmd, (!a.empty() && a[0] == '-' ? "unknown option '" : "unexpected argument '") + a + "'", err);
    }
    return runCommand(cmd, out, err);
}

int CommandLine::runCommand(CLI::App* cmd, std::ostream& out, std::ostream& err) {
    if (cmd == info_) return infoCommand(out, err);
    // Map's result is its exit code as it stands.
    if (cmd == map_) return runMapCommand(mapOptions_);
    if (cmd == help_) {
        if (helpTopic_.empty()) {
            out << usage();
            return 0;
        }
        CLI::App* topic = command(helpTopic_);
        // An unknown topic is a usage error of help itself, shown with help's synopsis.
        if (!topic) return usageError(help_, "unknown command '" + helpTopic_ + "'", err);
        out << topic->help();
        return 0;
    }
    const RunOptions& o = runOptions_;
    // FILE.max is not required by CLI11, so its absence is caught here.
    if (cmd == load_ && o.loadPath.empty()) return usageError(cmd, "no saved scene file", err);
    // Exactly one of SCENE and --load: both empty gives "no scene file", and both given gives the
    // second message.
    if (cmd == run_ && o.scenePath.empty() == o.loadPath.empty())
        return usageError(cmd, o.scenePath.empty() ? "no scene file" : "a scene file or --load, not both",
                          err);
    return runRun(o, out, err);
}

}  // namespace

int runHostCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // A fresh object per call, so options parsed by an earlier call cannot carry over.
    CommandLine commandLine;
    return commandLine.run(args, out, err);
}

int runInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> all = {"info"};
    // The command name is put first, and then the line is parsed as if typed in full.
    all.insert(all.end(), args.begin(), args.end());
    return runHostCommand(all, out, err);
}

int runRunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> all = {"run"};
    all.insert(all.end(), args.begin(), args.end());
    return runHostCommand(all, out, err);
}

std::string hostUsage() {
    // A CommandLine is built only to render its usage text.
    return CommandLine().usage();
}
