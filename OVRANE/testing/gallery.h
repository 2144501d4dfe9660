// The view gallery: renders one view of the application offscreen and writes
// a PNG, so views can be looked at and compared without running the
// application. The developer program ovrane-gallery runs it, and so does the
// program the application's tests take their pictures with.
//
//   ovrane-gallery --component NAME --out FILE.png [--fixture FILE.json]
//                  [--theme dawn|night|system] [--width N] [--height N]
//                  [--resources DIR]
//
// NAME is a type of the application's QML module (PrimaryButton), a .qml
// file, or one of the built-in sheets "swatches", "text-styles", "symbols".
// The fixture is a JSON object of the view's initial properties. Writes one
// JSON line to standard output describing the picture; exit status 0 on
// success, 1 when the view fails, 2 for a bad command line.
#pragma once

namespace ovrane::app::gallery {

// Runs the gallery on a program's command line: makes the process's
// QGuiApplication (offscreen, software rendering and a private settings folder
// unless the caller chose otherwise), renders, and returns the exit status.
// The program links the application's QML module (OvranePlugin) in.
int run(int argc, char* argv[]);

}  // namespace ovrane::app::gallery
