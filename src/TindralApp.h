#pragma once

// The application: French texts, the icon theme, the keyboard coordinator, then one project window (with the
// video or project file given on the command line).
namespace TindralApp {
int run(int argc, char **argv);
// Installs Qt's own French texts (standard buttons and dialogs) into the application.
void loadFrenchTranslations();
} // namespace TindralApp
