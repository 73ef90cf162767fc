#pragma once

class Dialogs;

// The application: the keyboard coordinator, then one project window.
namespace TindralApp {
int run(int argc, char **argv);
}
