#include "ContentView.h"

#include "State/AppState.h"

ContentView::ContentView(Dialogs &dialogs, QWidget *parent)
    : QMainWindow(parent), m_dialogs(dialogs), m_state(new AppState({}, this))
{
}

ContentView::~ContentView() = default;
