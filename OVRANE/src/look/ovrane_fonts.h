// The application font, registered for this process once at start so that
// the text styles can ask for it by family. The file is a resource beside the
// program (share/ovrane/PretendardVariable.ttf); without it, or when it cannot
// be registered, nothing fails: text styles get the platform's substitute
// face, with Noto Sans CJK KR named first so Korean text still reads well.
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

// The resource file: in share/ovrane beside the program, else the build
// folder's copy; empty when neither exists.
QString resourcePath();

// Looks for the resource in `folder` only (developer tools and tests that run
// without the font); takes effect for registrations that have not happened yet.
void setResourceFolder(const QString& folder);

// Registers the font file at `path`. True when its family is available to the
// process afterwards, also when this process registered that file before (the
// second call changes nothing). False for a missing, unreadable or non-font
// file. Never throws, shows nothing.
bool registerFile(const QString& path);

// Registers the resource file (registerFile of resourcePath()).
bool registerFont();

// The result of the one registerFont() call of this process, made on first use.
bool registered();

// True when the family offers its weights as separate faces, so a style picks
// its weight by style name ("SemiBold") rather than asking Qt to embolden.
bool hasWeightFaces();

}  // namespace ovrane::app::OvraneFonts
