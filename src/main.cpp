#include "TindralApp.h"

int main(int argc, char **argv)
{
    return TindralApp::run(argc, argv);
}
