// Pictures of the wizard for the documentation: the three pages and the
// tag dialog, each saved as a PNG into a directory.
// Runs on the GUI thread of a started application; used by a hidden
// command-line option of the program, never by users.
#pragma once

class QString;
class TVelltextForm;

namespace vtx::ui {

// Shows form, selects its first two files, pages through it and opens the
// tag dialog, saving wizard-input.png, wizard-output.png,
// wizard-generating.png and wizard-tags.png into directory. Returns 0, or 1
// when a picture could not be saved (a message on stderr names it).
int TakeScreenshots(TVelltextForm& form, const QString& directory);

}  // namespace vtx::ui
