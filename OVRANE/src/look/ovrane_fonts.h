// The application's fonts, registered for this process once at start so that
// the text styles can ask for them by family whatever the machine's font
// configuration says:
// - the application font, a resource beside the program
//   (share/ovrane/PretendardVariable.ttf);
// - the code font D2Coding from Debian's fonts-naver-d2coding (Latin one
//   column, Hangul exactly two), with DejaVu Sans Mono (fonts-dejavu-core) in
//   its place when it is missing;
// - Noto Color Emoji (fonts-noto-color-emoji), so emoji draw in colour.
// Without a file, or when one cannot be registered, nothing fails: text styles
// get the next face, with Noto Sans CJK KR (Noto Sans Mono CJK KR for code)
// and the emoji font named as fallbacks so Korean text and emoji still read.
//
// Registration is for the running process only and goes through fontconfig
// first, so that the variable font's named weight instances (SemiBold, Bold)
// become real faces; Qt's own registration of a variable file offers only its
// default instance and fakes bold by smearing it. All functions run on the
// GUI thread (a QGuiApplication must exist); the once-only start-up read is
// also safe to race from several threads.
#pragma once

#include <QtCore/QString>

namespace ovrane::app::OvraneFonts {

// The family the non-monospaced text styles ask for.
inline constexpr const char* family = "Pretendard Variable";
// The resource's file name.
inline constexpr const char* resourceFile = "PretendardVariable.ttf";
// The family the monospaced text styles ask for, and the one they take when
// it is missing.
inline constexpr const char* codeFamily = "D2Coding";
inline constexpr const char* codeFallbackFamily = "DejaVu Sans Mono";
// The colour emoji family every style falls back to.
inline constexpr const char* emojiFamily = "Noto Color Emoji";

// The resource file: in share/ovrane beside the program, else the build
// folder's copy; empty when neither exists.
QString resourcePath();

// Looks for the resource in `folder` only (developer tools and tests that run
// without the font); takes effect for registrations that have not happened yet.
void setResourceFolder(const QString& folder);

// Looks for the code font in `folder` only instead of Debian's place (tests
// that run without it); takes effect for registrations that have not happened yet.
void setCodeFontFolder(const QString& folder);

// Registers the font file at `path`. True when its family is available to the
// process afterwards, also when this process registered that file before (the
// second call changes nothing). False for a missing, unreadable or non-font
// file. Never throws, shows nothing.
bool registerFile(const QString& path);

// Registers the resource file (registerFile of resourcePath()).
bool registerFont();

// The result of the one registerFont() call of this process, made on first
// use; the package fonts are registered with it, before it.
bool registered();

// The family the monospaced styles use: codeFamily when the process has it,
// else codeFallbackFamily. Registers the fonts on first use.
QString codeFamilyInUse();

// True when the family offers its weights as separate faces, so a style picks
// its weight by style name ("SemiBold") rather than asking Qt to embolden.
bool hasWeightFaces();

}  // namespace ovrane::app::OvraneFonts
