// Start-up decisions: every combination of what was asked and what the machine has, decided
// without a display or a terminal.
#include "platform/app/launch_plan.h"

#include <gtest/gtest.h>

#include <string>

namespace fracticon::platform {
namespace {

using Output = LaunchOptions::Output;

// Sets output_given along with output, so that the plan sees a way out the user chose. Without the
// flag the way out follows from the facts: nothing_asked() gives the desktop on x11() and the
// terminal on headless_terminal().
LaunchOptions asked(Output output) {
  LaunchOptions options;
  options.output = output;
  options.output_given = true;
  return options;
}

// The cases lean on the member defaults here: the tray icon is on, so a plain desktop run expects
// kTrayIcon, and no frame rate counts as given.
LaunchOptions nothing_asked() { return LaunchOptions{}; }

// With the target "-" the state of standard output decides the run: it goes ahead into a pipe,
// ends with status 2 on a terminal and with status 1 when standard output is closed.
LaunchOptions raw_to_stdout() {
  LaunchOptions options = asked(Output::kRecord);
  options.record.target = parse_record_target("-");
  return options;
}

// A recording to a named file needs no display, so the cases expect the same plan from it on x11()
// and on headless_pipe().
LaunchOptions gif_recording() {
  LaunchOptions options = asked(Output::kRecord);
  options.record.target = parse_record_target("x.gif");
  return options;
}

// Leaves output_given alone, so the plan still picks the way out itself; only the offer of the
// tray icon goes.
LaunchOptions without_tray() {
  LaunchOptions options;
  options.tray_icon = false;
  return options;
}

// Standard output keeps its default here, open but no terminal. That is why
// asked(Output::kTerminal) on these facts ends with status 1, and why cases that want a terminal
// beside the display set out.terminal themselves.
LaunchFacts x11() {
  LaunchFacts facts;
  facts.display = ":0";
  facts.term = "xterm-256color";
  return facts;
}

// The X display stays unset, which is what makes the plan choose "wayland"; with both displays set
// it chooses "xcb" and goes through XWayland.
LaunchFacts wayland_only() {
  LaunchFacts facts;
  facts.wayland_display = "wayland-0";
  facts.term = "xterm-256color";
  return facts;
}

// Neither display is set, so a run with nothing asked falls back to the terminal view. TERM must
// be usable as well: the cases that set it to "dumb", empty or unset all end with status 1.
LaunchFacts headless_terminal() {
  LaunchFacts facts;
  facts.term = "xterm-256color";
  facts.out.terminal = true;
  return facts;
}

// TERM is unset here, which is not the same fact as an empty TERM; the first table has a case for
// each. With no display and no terminal, a run with nothing asked has nowhere to go and ends with
// status 1.
LaunchFacts headless_pipe() {
  LaunchFacts facts;
  facts.term = std::nullopt;
  return facts;
}

// Takes the thing by value and returns the changed copy, so a row can vary one fact of a shared
// constant such as no_locale without touching the other rows. Calls can be nested, and a generic
// lambda serves options and facts alike.
template <typename Thing, typename Change>
Thing with(Thing thing, Change change) {
  change(thing);
  return thing;
}

// What a run that goes ahead settles besides its way out and platform: each flag is set or clear.
enum Details : unsigned {
  // The other values are single bits, so a row joins them with |: kTrayIcon | kWaitsForTray is 1 |
  // 2 = 3. The joined value is an unsigned, which does not convert back to Details by itself;
  // hence the type of Case::details. A new flag needs the next free bit, 32.
  kNoDetails = 0,
  kTrayIcon = 1,            // the tray icon is offered
  kWaitsForTray = 2,        // the run waits for a tray to take the icon
  kHalfBlocks = 4,          // a terminal view draws half blocks, not coloured spaces
  kIgnoresPipeSignals = 8,  // a reader that goes away is a write error, not a signal
  kAsksCompositor = 16,     // the Wayland compositor is asked whether it takes toplevel icons
};

// The expected exit_status selects what is compared. At 0 the way out, the platform and the
// details count; at any other value only the status and the message do, so the output written in a
// refused row is there for the reader and is not checked. Status 2 goes with options that do not
// fit the run, status 1 with a machine or environment that cannot carry it.
TEST(LaunchPlan, DecidesTheWayOutThePlatformItsDetailsOrTheMessage) {
  struct Case {
    const char* name;
    LaunchOptions options;
    LaunchFacts facts;
    Output output;
    // Empty in a row that goes ahead means that the plan names no platform and the user's
    // QT_QPA_PLATFORM stands, as with "xcb:nograb". Recordings do not follow the user's choice:
    // with "linuxfb" set the plan still says "offscreen".
    std::string qt_platform;
    int exit_status;                // 0: the run goes ahead
    // Looked for anywhere in the message. A refused row must give some text, because an empty
    // string is found in every message and would check nothing.
    std::string message_has;        // part of the message when it does not
    // Leaving it out is still a check: the row then expects each flag compared below to be clear.
    unsigned details = kNoDetails;  // when it does
  };
  // The rows on QT_QPA_PLATFORM pin how its value is read. What follows a colon is an argument, so
  // "linuxfb:fb=/dev/fb1" is reported as 'linuxfb'; in "minimal;xcb" only the first name counts,
  // although xcb would show a window. The verdict also depends on the way out: "offscreen" is
  // refused for the desktop and accepted for the tray. QT_SCALE_FACTOR must lie strictly between 0
  // and 128, may have spaces around it, and does not matter to a recording.
  const Case cases[] = {
      {"X11 desktop", nothing_asked(), x11(), Output::kDesktop, "xcb", 0, "", kTrayIcon},
      {"X11 desktop without the tray icon", without_tray(), x11(), Output::kDesktop, "xcb", 0, ""},
      {"X11 and Wayland: XWayland", nothing_asked(),
       with(x11(), [](auto& f) { f.wayland_display = "wayland-0"; }), Output::kDesktop, "xcb", 0,
       "", kTrayIcon},
      {"Qt platform chosen by the user is kept", nothing_asked(),
       with(x11(), [](auto& f) { f.qt_platform = "xcb:nograb"; }), Output::kDesktop, "", 0, "",
       kTrayIcon},
      {"a plugin Qt may not have is left to Qt", nothing_asked(),
       with(x11(), [](auto& f) { f.qt_platform = "bogus"; }), Output::kDesktop, "", 0, "",
       kTrayIcon},
      {"a platform without windows cannot show the window icon", nothing_asked(),
       with(x11(), [](auto& f) { f.qt_platform = "offscreen"; }), Output::kDesktop, "", 1,
       "Qt's platform 'offscreen' (QT_QPA_PLATFORM) shows no window on a desktop"},
      {"nor can one with a screen of its own", without_tray(),
       with(x11(), [](auto& f) { f.qt_platform = "linuxfb:fb=/dev/fb1"; }), Output::kDesktop, "", 1,
       "Qt's platform 'linuxfb'"},
      {"the first of a list is the one tried", nothing_asked(),
       with(x11(), [](auto& f) { f.qt_platform = "minimal;xcb"; }), Output::kDesktop, "", 1,
       "'minimal'"},
      {"tray preview without a screen", asked(Output::kTray),
       with(x11(), [](auto& f) { f.qt_platform = "offscreen"; }), Output::kTray, "", 0, "",
       kTrayIcon | kWaitsForTray},
      {"tray preview on a screen of its own", asked(Output::kTray),
       with(x11(), [](auto& f) { f.qt_platform = "eglfs"; }), Output::kTray, "", 1,
       "--tray cannot open on Qt's platform 'eglfs'"},
      {"recording on any platform", gif_recording(),
       with(x11(), [](auto& f) { f.qt_platform = "linuxfb"; }), Output::kRecord, "offscreen", 0, "",
       kIgnoresPipeSignals},
      {"a negative scale factor", nothing_asked(),
       with(x11(), [](auto& f) { f.qt_scale_factor = "-1"; }), Output::kDesktop, "", 1,
       "QT_SCALE_FACTOR is '-1': Qt can scale the windows by a number above 0 and below 128"},
      {"a scale factor of 0", asked(Output::kTray),
       with(x11(), [](auto& f) { f.qt_scale_factor = "0"; }), Output::kTray, "", 1,
       "QT_SCALE_FACTOR is '0'"},
      {"a scale factor too large for an X window", nothing_asked(),
       with(x11(), [](auto& f) { f.qt_scale_factor = "128"; }), Output::kDesktop, "", 1,
       "QT_SCALE_FACTOR is '128'"},
      {"a scale factor that is no number", nothing_asked(),
       with(x11(), [](auto& f) { f.qt_scale_factor = "2x"; }), Output::kDesktop, "", 1,
       "QT_SCALE_FACTOR is '2x'"},
      {"a usable scale factor", nothing_asked(),
       with(x11(), [](auto& f) { f.qt_scale_factor = " 1.5 "; }), Output::kDesktop, "xcb", 0, "",
       kTrayIcon},
      {"an empty scale factor is none", nothing_asked(),
       with(x11(), [](auto& f) { f.qt_scale_factor = ""; }), Output::kDesktop, "xcb", 0, "",
       kTrayIcon},
      {"a recording has no window to scale", gif_recording(),
       with(x11(), [](auto& f) { f.qt_scale_factor = "-1"; }), Output::kRecord, "offscreen", 0, "",
       kIgnoresPipeSignals},
      {"too few descriptors, even at the hard limit", gif_recording(),
       with(x11(),
            [](auto& f) {
              // With 9 descriptors allowed and 6 free, 3 are in use. The run needs 32 free ones,
              // so the message must ask for a limit of 3 + 32 = 35, not 32.
              f.descriptor_limit = 9;
              f.free_descriptors = 6;
            }),
       Output::kRecord, "", 1,
       "the limit on open files (ulimit -n) is 9 and leaves 6 free, and fracticon needs 32; raise "
       "it to at least 35"},
      {"just enough descriptors", nothing_asked(),
       with(x11(), [](auto& f) { f.free_descriptors = kDescriptorsNeeded; }), Output::kDesktop,
       "xcb", 0, "", kTrayIcon},
      {"Wayland without XWayland: the compositor is asked", nothing_asked(), wayland_only(),
       Output::kDesktop, "wayland", 0, "", kTrayIcon | kAsksCompositor},
      {"the same without the tray icon", without_tray(), wayland_only(), Output::kDesktop,
       "wayland", 0, "", kAsksCompositor},
      {"Wayland asked for the window icon", nothing_asked(),
       with(x11(), [](auto& f) { f.qt_platform = "wayland-egl"; }), Output::kDesktop, "", 0, "",
       kTrayIcon | kAsksCompositor},
      {"no display, a terminal", nothing_asked(), headless_terminal(), Output::kTerminal,
       "offscreen", 0, "", kHalfBlocks},
      {"no display, no terminal", nothing_asked(), headless_pipe(), Output::kDesktop, "", 1,
       "--record PATH"},
      {"terminal asked on a display", asked(Output::kTerminal),
       with(x11(), [](auto& f) { f.out.terminal = true; }), Output::kTerminal, "offscreen", 0, "",
       kHalfBlocks},
      {"a colour depth where the desktop is chosen",
       with(nothing_asked(), [](auto& o) { o.colours = ColourDepth::k256; }), x11(),
       Output::kDesktop, "", 2, "--colors goes with the terminal view only"},
      {"a colour depth where the terminal is chosen",
       with(nothing_asked(), [](auto& o) { o.colours = ColourDepth::k256; }), headless_terminal(),
       Output::kTerminal, "offscreen", 0, "", kHalfBlocks},
      {"terminal in a locale without UTF-8: coloured spaces", nothing_asked(),
       with(headless_terminal(), [](auto& f) { f.utf8_locale = false; }), Output::kTerminal,
       "offscreen", 0, ""},
      {"terminal asked, stdout a pipe", asked(Output::kTerminal), x11(), Output::kTerminal, "", 1,
       "needs a terminal on standard output"},
      {"terminal with TERM=dumb", nothing_asked(),
       with(headless_terminal(), [](auto& f) { f.term = "dumb"; }), Output::kTerminal, "", 1,
       "TERM is 'dumb'; use --record"},
      {"terminal with TERM unset", asked(Output::kTerminal),
       with(headless_terminal(), [](auto& f) { f.term.reset(); }), Output::kTerminal, "", 1,
       "TERM is not set; use --record"},
      {"terminal with TERM empty", asked(Output::kTerminal),
       with(headless_terminal(), [](auto& f) { f.term = ""; }), Output::kTerminal, "", 1,
       "TERM is not set"},
      {"tray on X11", asked(Output::kTray), x11(), Output::kTray, "xcb", 0, "",
       kTrayIcon | kWaitsForTray},
      {"tray on Wayland", asked(Output::kTray), wayland_only(), Output::kTray, "wayland", 0, "",
       kTrayIcon | kWaitsForTray},
      {"tray without a display", asked(Output::kTray), headless_pipe(), Output::kTray, "offscreen",
       0, "", kTrayIcon | kWaitsForTray},
      {"recording on a desktop", gif_recording(), x11(), Output::kRecord, "offscreen", 0, "",
       kIgnoresPipeSignals},
      {"recording anywhere", gif_recording(), headless_pipe(), Output::kRecord, "offscreen", 0, "",
       kIgnoresPipeSignals},
      {"raw frames to a pipe", raw_to_stdout(), headless_pipe(), Output::kRecord, "offscreen", 0,
       "", kIgnoresPipeSignals},
      {"raw frames to a terminal", raw_to_stdout(), headless_terminal(), Output::kRecord, "", 2,
       "not writing raw frames to a terminal"},
      {"raw frames with stdout closed", raw_to_stdout(),
       with(headless_pipe(), [](auto& f) { f.out.open = false; }), Output::kRecord, "", 1,
       "standard output is closed"},
  };
  for (const Case& c : cases) {
    // All rows share the assertions below, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    const LaunchPlan plan = plan_launch(c.options, c.facts);
    EXPECT_EQ(plan.exit_status, c.exit_status);
    // Branches on the status the row expects, not on the plan's. A plan that wrongly refuses
    // therefore still reaches the message check, and its message is printed with the failure.
    if (c.exit_status == 0) {
      // The message is an optional, and dereferencing it here is sound because the streamed part
      // is evaluated only when the expectation fails, that is, when there is a message.
      EXPECT_FALSE(plan.message) << *plan.message;
      EXPECT_EQ(plan.output, c.output);
      EXPECT_EQ(plan.qt_platform, c.qt_platform);
      // The != 0 is needed to compare with a bool: details & kWaitsForTray gives 2, which does not
      // equal true. Set and clear bits are both compared, so a flag the plan raises without the
      // row naming it fails too.
      EXPECT_EQ(plan.tray_icon, (c.details & kTrayIcon) != 0);
      EXPECT_EQ(plan.wait_for_tray, (c.details & kWaitsForTray) != 0);
      EXPECT_EQ(plan.ignore_pipe_signals, (c.details & kIgnoresPipeSignals) != 0);
      EXPECT_EQ(plan.ask_compositor_for_icons, (c.details & kAsksCompositor) != 0);
      // Only a terminal view draws cells.
      if (plan.output == Output::kTerminal) {
        EXPECT_EQ(plan.half_blocks, (c.details & kHalfBlocks) != 0);
      }
    } else {
      // Has to be an ASSERT, since the next lines dereference the message. It leaves the whole
      // test function, so the rows after a missing message are not run.
      ASSERT_TRUE(plan.message);
      EXPECT_NE(plan.message->find(c.message_has), std::string::npos) << *plan.message;
      EXPECT_EQ(plan.message->find('\n'), std::string::npos) << "one line: " << *plan.message;
    }
  }
}

// What start-up does besides choosing: which display and whether the session bus must answer
// first, which runs give Qt a runtime folder of their own, and what fontconfig is told of the
// language.
// Only the default mode in a GNOME session says where GNOME Shell's extension is off: the
// desktop names in XDG_CURRENT_DESKTOP, between colons.
TEST(LaunchPlan, OnlyTheDesktopInGnomeAsksAboutTheShellExtension) {
  struct Case {
    LaunchOptions options;
    const char* desktops;
    bool ask;
  };
  // An entry between the colons must equal GNOME as a whole and in its case. "ubuntu:GNOME"
  // matches by its second entry, while "GNOME-Flashback" and "XGNOME:ubuntu" merely contain the
  // word and "gnome" differs in case. The last two rows are in a GNOME session but have another
  // way out, so they do not ask.
  const Case cases[] = {
      {nothing_asked(), "GNOME", true},
      {nothing_asked(), "ubuntu:GNOME", true},
      {nothing_asked(), "GNOME:GNOME-Classic", true},
      {without_tray(), "GNOME", true},
      {nothing_asked(), "", false},
      {nothing_asked(), "KDE", false},
      {nothing_asked(), "GNOME-Flashback", false},
      {nothing_asked(), "XGNOME:ubuntu", false},
      {nothing_asked(), "gnome", false},
      {asked(Output::kTray), "GNOME", false},
      {gif_recording(), "GNOME", false},
  };
  for (const Case& c : cases) {
    // These rows have no name, so the trace is made of the desktop names and the number of the
    // output in the options.
    SCOPED_TRACE(std::string(c.desktops) + " " +
                 std::to_string(static_cast<int>(c.options.output)));
    LaunchFacts facts = x11();
    facts.current_desktop = c.desktops;
    EXPECT_EQ(plan_launch(c.options, facts).tell_if_shell_extension_off, c.ask);
  }
}

TEST(LaunchPlan, PreparesTheEnvironmentQtStartsIn) {
  const LaunchFacts on_x11 = x11();
  const LaunchFacts user_xcb = with(x11(), [](auto& f) { f.qt_platform = "xcb"; });
  const LaunchFacts no_locale = with(x11(), [](auto& f) { f.locale_found = false; });
  // The X display is checked when the run is known to use xcb, whether the plan or the user chose
  // it, but not for "bogus", whose meaning is left to Qt. The session bus is checked for the
  // desktop and for a tray preview on a display, not for one drawn offscreen.
  const struct {
    const char* name;
    LaunchOptions options;
    LaunchFacts facts;
    bool check_x_display;
    bool check_session_bus;
    // True in the terminal and recording rows, false in the desktop and tray rows, with or without
    // a display.
    bool private_runtime_folder;
    // Empty means that fontconfig is told nothing. It is "C" when the locale was not found, unless
    // the user has set FC_LANG. The member of the same name in LaunchFacts is a bool that says
    // whether FC_LANG is set; this one is the language itself.
    std::string fontconfig_language;
  } cases[] = {
      {"desktop", nothing_asked(), on_x11, true, true, false, ""},
      {"desktop on xcb the user chose", nothing_asked(), user_xcb, true, true, false, ""},
      {"desktop on a plugin left to Qt", nothing_asked(),
       with(x11(), [](auto& f) { f.qt_platform = "bogus"; }), false, true, false, ""},
      {"tray on X11", asked(Output::kTray), on_x11, true, true, false, ""},
      {"tray on Wayland", asked(Output::kTray), wayland_only(), false, true, false, ""},
      {"desktop on Wayland", nothing_asked(), wayland_only(), false, true, false, ""},
      {"tray on no display", asked(Output::kTray), headless_pipe(), false, false, false, ""},
      {"tray on offscreen the user chose", asked(Output::kTray),
       with(x11(), [](auto& f) { f.qt_platform = "offscreen"; }), false, false, false, ""},
      {"terminal", asked(Output::kTerminal), with(x11(), [](auto& f) { f.out.terminal = true; }),
       false, false, true, ""},
      {"recording", gif_recording(), on_x11, false, false, true, ""},
      {"a locale that does not exist", gif_recording(), no_locale, false, false, true, "C"},
      {"nor on the desktop", nothing_asked(), no_locale, true, true, false, "C"},
      {"FC_LANG given is left alone", gif_recording(),
       with(no_locale, [](auto& f) { f.fontconfig_language = true; }), false, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LaunchPlan plan = plan_launch(c.options, c.facts);
    // The checks below describe a run that goes ahead, so a refusal ends the test here and shows
    // its message.
    ASSERT_FALSE(plan.message) << *plan.message;
    EXPECT_EQ(plan.check_x_display, c.check_x_display);
    EXPECT_EQ(plan.check_session_bus, c.check_session_bus);
    EXPECT_EQ(plan.private_runtime_folder, c.private_runtime_folder);
    EXPECT_EQ(plan.fontconfig_language, c.fontconfig_language);
  }
}

// The window icon's pace: a KDE Plasma 5 session's task manager cross-fades each new icon, so
// there it is replaced at every kPlasma5IconEvery-th frame; a rate the user gives is the icon's
// too, and every other session gets every frame. A session is known by what its start sets.
TEST(LaunchPlan, PacesTheWindowIconWherePlasma5FadesEachChange) {
  // Sets the two facts that mark a Plasma 5 session. Both are needed: "GNOME" with version "5" and
  // "KDE" with version "6" or none each get every frame.
  const auto session = [](LaunchFacts facts, const char* desktops, const char* version) {
    facts.current_desktop = desktops;
    facts.kde_session_version = version;
    return facts;
  };
  // The rate given equals the default, so a plan that only compared the number with the default
  // would miss it. What must bring the icon back to every frame is that the user gave a rate at
  // all.
  const LaunchOptions with_fps = with(nothing_asked(), [](auto& o) { o.fps = 20; });
  const struct {
    const char* name;
    LaunchOptions options;
    LaunchFacts facts;
    // One frame in this many replaces the window icon, so 1 means every frame. The slowed rows use
    // the constant itself and go on holding when its value changes. A recording or a terminal view
    // gets 1 even in a Plasma 5 session.
    int icon_every;
  } cases[] = {
      {"Plasma 5 on X11", nothing_asked(), session(x11(), "KDE", "5"), kPlasma5IconEvery},
      {"Plasma 5 on Wayland, through XWayland", nothing_asked(),
       session(with(x11(), [](auto& f) { f.wayland_display = "wayland-0"; }), "KDE", "5"),
       kPlasma5IconEvery},
      {"KDE among the desktop names", without_tray(), session(x11(), "X-Ours:KDE", "5"),
       kPlasma5IconEvery},
      {"the preview of --tray", asked(Output::kTray), session(x11(), "KDE", "5"),
       kPlasma5IconEvery},
      {"--fps given, even the default rate", with_fps, session(x11(), "KDE", "5"), 1},
      {"Plasma 6", nothing_asked(), session(x11(), "KDE", "6"), 1},
      {"a KDE version left over in another desktop", nothing_asked(), session(x11(), "GNOME", "5"),
       1},
      {"a name that only contains KDE", nothing_asked(), session(x11(), "KDEX:XKDE", "5"), 1},
      {"KDE without a version", nothing_asked(), session(x11(), "KDE", ""), 1},
      {"GNOME", nothing_asked(), session(x11(), "GNOME", ""), 1},
      {"XFCE", nothing_asked(), session(x11(), "XFCE", ""), 1},
      {"no desktop named", nothing_asked(), x11(), 1},
      {"a recording in a Plasma 5 session", gif_recording(), session(x11(), "KDE", "5"), 1},
      {"the terminal in a Plasma 5 session", asked(Output::kTerminal),
       session(with(x11(), [](auto& f) { f.out.terminal = true; }), "KDE", "5"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LaunchPlan plan = plan_launch(c.options, c.facts);
    ASSERT_FALSE(plan.message) << *plan.message;
    EXPECT_EQ(plan.window_icon_every, c.icon_every);
  }
}

// What the Wayland compositor answers, asked before Qt connects: only a compositor that takes
// toplevel icons lets the desktop way out go on; else one line says why it ends.
TEST(LaunchPlan, TheCompositorsAnswerLetsTheDesktopGoOnOrEndsIt) {
  const struct {
    WaylandAnswer answer;
    // Empty stands for an unset name, and the message then speaks of 'wayland-0'. The last row has
    // a real line break in the name, which must come out as a backslash and an n.
    std::string display;
    std::string message;  // empty: the run goes on
  } cases[] = {
      {WaylandAnswer::kTakesIcons, "wayland-1", ""},
      {WaylandAnswer::kNoIcons, "wayland-1",
       "the live window icon needs X11 (XWayland) or a Wayland compositor that takes toplevel "
       "icons (xdg-toplevel-icon-v1), and this one takes none; use --tray for the icon in the "
       "system tray, --terminal to show it here, or --record PATH to write it to a file"},
      {WaylandAnswer::kNoConnection, "wayland-1",
       "cannot connect to the Wayland display 'wayland-1' (WAYLAND_DISPLAY)"},
      {WaylandAnswer::kNoConnection, "", "cannot connect to the Wayland display 'wayland-0'"},
      {WaylandAnswer::kSilent, "/run/w\n1",
       "the Wayland display '/run/w\\n1' does not answer: no reply within 10 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    // No wait is passed, so the kSilent row sees the default one, said as 10 s.
    const auto problem = wayland_icon_problem(c.answer, c.display);
    // The checks after this block dereference the problem, so a row that expects none has to leave
    // the loop body here.
    if (c.message.empty()) {
      EXPECT_FALSE(problem) << *problem;
      continue;
    }
    ASSERT_TRUE(problem);
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the message begins with the text. More may follow it, as the shorter kNoConnection texts
    // allow.
    EXPECT_EQ(problem->rfind(c.message, 0), 0u) << *problem;
    EXPECT_EQ(problem->find('\n'), std::string::npos) << "one line: " << *problem;
  }
}

// FRACTICON_TEST_WAITS: without it every wait is its default; with it, the waits it names and the
// rest as ever; anything else in it ends the run as a usage error, in one line that says what.
TEST(LaunchPlan, TheTestWaitsVariableShortensTheWaitsItNamesOrIsAUsageError) {
  using std::chrono::milliseconds;
  using namespace std::chrono_literals;
  // The variable is unset in these facts, so this pins the default of every wait that the variable
  // can name.
  const LaunchPlan plain = plan_launch(nothing_asked(), x11());
  EXPECT_EQ(plain.waits.display, 10s);
  EXPECT_EQ(plain.waits.compositor, 10s);
  EXPECT_EQ(plain.waits.session_bus, 1s);
  EXPECT_EQ(plain.waits.tray.for_tray, 2s);
  EXPECT_EQ(plain.waits.tray.for_return, 10s);
  EXPECT_EQ(plain.waits.tray.host_quiet.after_host, 5s);
  // Derived from after_host rather than set by itself: one frame less, which at 20 frames per
  // second is 1000 / 20 = 50 ms, so 5000 - 50 = 4950. The shortened pause below gives 600 - 50 =
  // 550 in the same way.
  EXPECT_EQ(plain.waits.tray.host_quiet.longest_still(), 4950ms);
  EXPECT_EQ(plain.waits.tray.host_quiet.at_most_once_in, 30s);

  // Shared by the rest of the test: each later loop overwrites test_waits before it plans, so
  // nothing carries over from one text to the next.
  LaunchFacts facts = x11();
  // Names all seven waits, each with a value unlike its default, so that a name wired to the wrong
  // wait or ignored shows up below.
  facts.test_waits =
      "display=300ms,compositor=2s,session-bus=50ms,tray=400ms,tray-return=1s,host-quiet=600ms,"
      "host-quiet-once-in=3s";
  const LaunchPlan all = plan_launch(asked(Output::kTray), facts);
  ASSERT_FALSE(all.message) << *all.message;
  EXPECT_EQ(all.output, Output::kTray);
  EXPECT_EQ(all.waits.display, 300ms);
  EXPECT_EQ(all.waits.compositor, 2s);
  EXPECT_EQ(all.waits.session_bus, 50ms);
  EXPECT_EQ(all.waits.tray.for_tray, 400ms);
  EXPECT_EQ(all.waits.tray.for_return, 1s);
  EXPECT_EQ(all.waits.tray.host_quiet.after_host, 600ms);
  EXPECT_EQ(all.waits.tray.host_quiet.longest_still(), 550ms) << "a frame less than the pause";
  EXPECT_EQ(all.waits.tray.host_quiet.at_most_once_in, 3s);

  // An empty variable counts as one that names nothing. When a wait is named twice the later entry
  // wins, so "tray=1s,tray=500ms" gives 500 ms.
  for (const char* text : {"", "tray=500ms", "tray=1s,tray=500ms"}) {
    SCOPED_TRACE(text);
    facts.test_waits = text;
    const LaunchPlan some = plan_launch(nothing_asked(), facts);
    ASSERT_FALSE(some.message) << *some.message;
    EXPECT_EQ(some.waits.tray.for_tray, std::string(text).empty() ? milliseconds(2s) : 500ms);
    EXPECT_EQ(some.waits.display, 10s) << "a wait it does not name changed";
  }

  // A duration is a whole number above 0 with the unit ms or s, so "10", "1.5s", "0ms" and "2h"
  // all fail. 3601s is too long, and a number with too many digits must be refused in the same way
  // rather than wrap round to a small one. Only a comma separates entries: in "tray=1s;display=1s"
  // the value of tray is "1s;display=1s", and the comma that ends "tray=1s," opens an entry with
  // an empty name.
  const struct {
    const char* text;
    const char* says;
  } wrong[] = {
      {"displays=1s", "no wait is called 'displays'"},
      {"display", "the wait display needs a duration"},
      {"display=", "the wait display needs a duration"},
      {"display=10", "the wait display needs a duration"},
      {"display=1.5s", "the wait display needs a duration"},
      {"display=0ms", "the wait display needs a duration"},
      {"display=-5ms", "the wait display needs a duration"},
      {"display=2h", "the wait display needs a duration"},
      {"display=3601s", "the wait display needs a duration"},
      {"display=99999999999999999999s", "the wait display needs a duration"},
      {"tray=1s,", "no wait is called ''"},
      {"tray=1s;display=1s", "the wait tray needs a duration"},
      {"host-quiet=50ms", "host-quiet must be at least 100ms"},
      {"host-quiet=40s", "host-quiet-once-in must be at least as long as host-quiet"},
      {"host-quiet=1s,host-quiet-once-in=500ms", "host-quiet-once-in must be at least as long"},
      {"x\n=1s", "no wait is called 'x\\n'"},
  };
  // The host-quiet rows check the waits as they end up, defaults included. "host-quiet=40s" is a
  // proper duration by itself but exceeds the 30 s that host-quiet-once-in keeps when it is not
  // named, so the message is about the wait the text leaves out.
  for (const auto& c : wrong) {
    SCOPED_TRACE(c.text);
    facts.test_waits = c.text;
    // The variable is judged whatever the way out, so a recording is refused for a wrong text just
    // as the desktop is.
    for (const LaunchOptions& options : {nothing_asked(), asked(Output::kRecord)}) {
      const LaunchPlan plan = plan_launch(options, facts);
      ASSERT_TRUE(plan.message);
      EXPECT_EQ(plan.exit_status, 2);
      // The message has to open with the variable's name, so that the user knows which setting to
      // change; the reason may stand anywhere after it.
      EXPECT_EQ(plan.message->rfind("FRACTICON_TEST_WAITS is '", 0), 0u) << *plan.message;
      EXPECT_NE(plan.message->find(c.says), std::string::npos) << *plan.message;
      // The row "x\n=1s" is the one that puts this to the test: its line break must be shown as a
      // backslash and an n.
      EXPECT_EQ(plan.message->find('\n'), std::string::npos) << "one line: " << *plan.message;
    }
  }
}

// A wait that is not a whole number of seconds is said as one in a line.
TEST(LaunchPlan, AShortenedWaitIsSaidInSecondsInTheLine) {
  using namespace std::chrono_literals;
  // 250 ms must be said as 0.25 s; whole seconds would turn it into 0.
  const auto problem = wayland_icon_problem(WaylandAnswer::kSilent, "", 250ms);
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("no reply within 0.25 s"), std::string::npos) << *problem;
}

}  // namespace
}  // namespace fracticon::platform
