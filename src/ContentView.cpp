#include "ContentView.h"

#include "Models/FilterStyle.h"
#include "Support/KeyboardCoordinator.h"
#include "Views/Annotation/AnnotationCanvasView.h"
#include "Views/Annotation/AnnotationToolbarView.h"
#include "Views/Edges/EdgeControlsView.h"
#include "Views/Export/ExportPanelView.h"
#include "Views/Export/FailureListView.h"
#include "Views/FramesList/CapturedFramesListView.h"
#include "Views/FramesList/FramesTreeView.h"
#include "Views/FramesList/GroupHeaderView.h"
#include "Views/Player/PlayerAreaView.h"
#include "Views/Preview/BigPreviewView.h"
#include "Views/Preview/ExtractionPreviewView.h"
#include "Views/Preview/NoteEditorView.h"
#include "Views/Preview/StylesStripView.h"
#include "Views/Preview/StyleThumbnailView.h"
#include "Views/Shared/ColumnWheel.h"
#include "Views/Shared/DisclosureButton.h"
#include "Views/Shared/Icons.h"
#include "Views/Shared/SliderRow.h"
#include "Views/Shared/Style.h"
#include "Views/Shared/UiTexts.h"
#include "Views/Timeline/TimelineControlsView.h"
#include "Views/Window/Dialogs.h"
#include "Views/Window/ErrorAlertView.h"
#include "Views/Window/LayoutProbe.h"
#include "Views/Window/TindralCommands.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Room left on the screen for the window manager's frame around the window.
constexpr QSize kFrameAllowance(16, 48);

// A part of the side column that scrolls its content rather than squeeze it below `minimumHeight`.
QScrollArea *scrollingPart(const QString &name, int minimumHeight, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(name);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumHeight(minimumHeight);
    return scroll;
}

QWidget *withMargin(QWidget *content, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    const int m = Style::defaultMargin;
    layout->setContentsMargins(m, m, m, m);
    layout->addWidget(content);
    return box;
}

} // namespace

ContentView::ContentView(Dialogs &dialogs, std::function<void()> openWindow, AppStateDependencies dependencies,
                         QWidget *parent)
    : QMainWindow(parent), m_dialogs(dialogs), m_state(new AppState(std::move(dependencies), this))
{
    setAttribute(Qt::WA_DeleteOnClose);

    // Menus, sent to this window's state.
    TindralCommands::Environment env;
    env.focusedState = [this] { return m_state; };
    env.openWindow = std::move(openWindow);
    env.closeWindow = [this] { close(); };
    env.quit = [] { QApplication::closeAllWindows(); };
    env.dialogs = &m_dialogs;
    env.dialogParent = this;
    env.mayReplaceWork = [this] { return mayReplaceWork(); };
    m_commands = new TindralCommands(std::move(env), this);
    m_commands->install(menuBar());
    for (const TindralCommands::Item &item : TindralCommands::items())
        addAction(m_commands->action(item.command));

    // Toolbar: the open button at the leading end, the video's name in the middle.
    auto *toolbar = addToolBar(UiText::openVideo());
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->toggleViewAction()->setVisible(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QAction *open = toolbar->addAction(Icons::symbol(QStringLiteral("film")), UiText::openVideo());
    connect(open, &QAction::triggered, this, &ContentView::openVideo);
    toolbar->widgetForAction(open)->setObjectName(QStringLiteral("openVideoButton"));
    auto *left = new QWidget(toolbar);
    left->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(left);
    m_videoName = new QLabel(toolbar);
    m_videoName->setTextFormat(Qt::PlainText);
    Style::setTextColour(m_videoName, Style::secondary(m_videoName));
    m_videoNameAction = toolbar->addWidget(m_videoName);
    auto *right = new QWidget(toolbar);
    right->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(right);

    // Player column.
    auto *playerColumn = new QWidget(this);
    playerColumn->setMinimumSize(460, 360);
    auto *playerLayout = new QVBoxLayout(playerColumn);
    playerLayout->setContentsMargins(0, 0, 0, 0);
    playerLayout->setSpacing(0);
    m_playerArea = new PlayerAreaView(*m_state, playerColumn);
    m_playerArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(m_playerArea, &PlayerAreaView::openVideoRequested, this, &ContentView::openVideo);
    connect(m_playerArea, &PlayerAreaView::videoDropped, this, &ContentView::openDroppedVideo);
    m_timeline = new TimelineControlsView(*m_state, playerColumn);
    playerLayout->addWidget(m_playerArea, 1);
    playerLayout->addWidget(withMargin(m_timeline, playerColumn));

    // Captured frames.
    m_framesList = new CapturedFramesListView(*m_state, this);
    m_framesList->setMinimumWidth(260);

    // Side column: the preview over the settings. Each part scrolls when it is given less than its content
    // needs, so that nothing is drawn over anything.
    m_sideSplit = new QSplitter(Qt::Vertical, this);
    m_sideSplit->setChildrenCollapsible(false);
    m_sideSplit->setMinimumWidth(320);
    m_preview = new ExtractionPreviewView(*m_state, m_dialogs);
    m_previewScroll = scrollingPart(QStringLiteral("previewScroll"), 240, m_sideSplit);
    m_previewScroll->setWidget(withMargin(m_preview, m_previewScroll));
    m_previewScroll->widget()->installEventFilter(this);
    m_settingsScroll = scrollingPart(QStringLiteral("settingsScroll"), 150, m_sideSplit);
    auto *settings = new QWidget(m_settingsScroll);
    auto *settingsLayout = new QVBoxLayout(settings);
    const int m = Style::defaultMargin;
    settingsLayout->setContentsMargins(m, m, m, m);
    settingsLayout->setSpacing(16);
    m_edgeControls = new EdgeControlsView(*m_state, m_dialogs, settings);
    auto *divider = new QFrame(settings);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    m_exportPanel = new ExportPanelView(*m_state, m_dialogs, settings);
    settingsLayout->addWidget(m_edgeControls);
    settingsLayout->addWidget(divider);
    settingsLayout->addWidget(m_exportPanel);
    settingsLayout->addStretch(1);
    m_settingsScroll->setWidget(settings);
    m_sideSplit->addWidget(m_previewScroll);
    m_sideSplit->addWidget(m_settingsScroll);
    // A taller window gives its height to the preview; the settings keep theirs.
    m_sideSplit->setStretchFactor(0, 1);
    m_sideSplit->setStretchFactor(1, 0);

    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setChildrenCollapsible(false);
    m_split->addWidget(playerColumn);
    m_split->addWidget(m_framesList);
    m_split->addWidget(m_sideSplit);
    m_split->setStretchFactor(0, 3);
    m_split->setStretchFactor(1, 1);
    m_split->setStretchFactor(2, 1);
    setCentralWidget(m_split);

    wheelScrollsColumnOverSliders(m_previewScroll);
    wheelScrollsColumnOverSliders(m_settingsScroll);

    nameForProbe();
    growPreviewToItsContent();

    m_alert = new ErrorAlertView(*m_state, this);
    m_focusReporter = new WindowFocusReporter(this, m_state);

    connect(m_state, &AppState::projectURLChanged, this, &ContentView::refreshTitle);
    connect(m_state, &AppState::videoURLChanged, this, &ContentView::refreshTitle);
    connect(m_state, &AppState::hasUnsavedChangesChanged, this,
            [this] { setWindowModified(m_state->hasUnsavedChanges()); });
    refreshTitle();
    setWindowModified(m_state->hasUnsavedChanges());

    // While an export runs, its progress and failures are brought into sight.
    connect(m_state, &AppState::progressChanged, this, [this] {
        const bool running = m_state->progress().isRunning;
        if (running && !m_exportWasRunning)
            revealExportLater();
        m_exportWasRunning = running;
    });
    connect(m_state, &AppState::failuresChanged, this, [this] {
        if (m_state->progress().isRunning && !m_state->failures().empty())
            revealExportLater();
    });

    // Where it opens is the window manager's choice; once framed, the window is kept inside the screen.
    const QSize available = screen() ? screen()->availableGeometry().size() : QSize(1400, 860);
    const QSize size = firstSize(available - kFrameAllowance, minimumSizeHint());
    resize(size);
    m_split->setSizes({760, 320, 420});
    splitForHeight(size.height());
}

QSize ContentView::firstSize(const QSize &available, const QSize &minimum)
{
    // The size it opens at where the screen has room for it.
    const QSize preferred(1400, 860);
    return preferred.boundedTo(available).expandedTo(minimum);
}

void ContentView::splitForHeight(int windowHeight)
{
    int chrome = menuBar()->sizeHint().height();
    for (QToolBar *bar : findChildren<QToolBar *>())
        chrome += bar->sizeHint().height();
    const int column = std::max(windowHeight - chrome, 0);
    // The preview gets what its content needs; the settings what they would show, up to a third of the column,
    // from what is left, and never less than their minimum.
    const int previewNeeds = m_previewScroll->widget()->minimumSizeHint().height();
    const int settingsWanted = std::min(m_settingsScroll->widget()->sizeHint().height(), column / 3);
    const int settings = std::max(std::min(settingsWanted, column - previewNeeds), m_settingsScroll->minimumHeight());
    m_sideSplit->setSizes({std::max(column - settings, m_previewScroll->minimumHeight()), settings});
}

bool ContentView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest && watched == m_previewScroll->widget())
        later(0, [this] { growPreviewToItsContent(); });
    return QMainWindow::eventFilter(watched, event);
}

void ContentView::growPreviewToItsContent()
{
    // The column is wide enough for the preview's content beside a vertical scroll bar: it never scrolls sideways.
    const int scrollBar = m_previewScroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_previewScroll);
    m_sideSplit->setMinimumWidth(std::max(320, m_previewScroll->widget()->minimumSizeHint().width() + scrollBar));

    // The preview's content grew (a frame brought its toolbar and note): the divider moves down for it, as far
    // as the settings' minimum allows.
    const QList<int> sizes = m_sideSplit->sizes();
    const int needs = m_previewScroll->widget()->minimumSizeHint().height();
    if (sizes.size() != 2 || sizes[0] >= needs || sizes[1] <= m_settingsScroll->minimumHeight())
        return;
    const int total = sizes[0] + sizes[1];
    const int preview = std::min(needs, total - m_settingsScroll->minimumHeight());
    m_sideSplit->setSizes({preview, total - preview});
}

void ContentView::revealExportLater()
{
    // After the panel has shown its progress row and failures, and the column has laid them out.
    later(0, [this] {
        // Lays out the panel, the column and the scroll range first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QWidget *last = m_exportPanel->failureList()->isVisible() ? static_cast<QWidget *>(m_exportPanel->failureList())
                                                                  : m_exportPanel->progressRow();
        m_settingsScroll->ensureWidgetVisible(last, 0, Style::defaultMargin);
        m_settingsScroll->ensureWidgetVisible(m_exportPanel->exportButton(), 0, Style::defaultMargin);
    });
}

ContentView::~ContentView()
{
    // Nothing calls into the window or its state once it goes, also from the event loop that the player's sound
    // output runs while the state goes: the deferred calls, the commands and the focus report are cut first (a
    // Space press then finds no state). The alert and the panels go before the state they show, and the state
    // before the window.
    delete m_deferred;
    m_deferred = nullptr;
    m_previewScroll->widget()->removeEventFilter(this);
    m_state->disconnect(this);
    delete m_commands;
    delete m_focusReporter;
    if (KeyboardCoordinator::shared().focusedState() == m_state)
        KeyboardCoordinator::shared().setFocusedState(nullptr);
    delete m_alert;
    delete takeCentralWidget();
    delete m_state;
}

void ContentView::later(int ms, std::function<void()> call)
{
    if (m_deferred)
        QTimer::singleShot(ms, m_deferred, std::move(call));
}

QString ContentView::windowTitleText() const
{
    if (const std::optional<QString> &project = m_state->projectURL())
        return QFileInfo(*project).completeBaseName();
    if (m_state->videoURL())
        return m_state->videoName();
    return UiText::appName();
}

void ContentView::nameForProbe()
{
    const auto name = [](QObject *o, const char *n) { o->setObjectName(QString::fromLatin1(n)); };
    name(m_edgeControls->header(), "edgesDisclosure");
    name(m_edgeControls->shrinkRow()->slider(), "shrinkSlider");
    name(m_edgeControls->featherRow()->slider(), "featherSlider");
    name(m_edgeControls->outlineToggle(), "outlineToggle");
    name(m_exportPanel->folderButton(), "folderButton");
    name(m_exportPanel->exportButton(), "exportButton");
    name(m_framesList->newGroupButton(), "newGroupButton");
    name(m_framesList->list(), "framesList");
    name(m_playerArea, "playerArea");
    for (FilterStyle style : FilterStyles::allCases)
        m_preview->stylesStrip()->thumbnail(style)->setObjectName(QStringLiteral("styleTile-") +
                                                                  FilterStyles::rawValue(style));
    name(m_preview->annotationToolbar()->toolButton(AnnotationTool::arrow), "tool-arrow");
    name(m_preview->annotationToolbar()->toolButton(AnnotationTool::select), "tool-select");
    name(m_preview->bigPreview()->canvas(), "annotationCanvas");
    name(m_preview->bigPreview(), "bigPreview");
    name(m_preview->noteEditor(), "noteEditor");
    name(m_exportPanel->progressRow(), "exportProgress");
    // Group name fields by their place in the list, once the list has caught up with the groups; only for a
    // probed run, since every keystroke in a name announces the groups.
    if (!LayoutProbe::isRequested())
        return;
    connect(m_state, &AppState::groupsChanged, this, [this] {
        later(0, [this] {
            int i = 0;
            for (const CaptureGroup &g : m_state->groups()) {
                if (GroupHeaderView *header = m_framesList->header(g.id))
                    header->nameField()->setObjectName(QStringLiteral("groupName-%1").arg(i));
                ++i;
            }
        });
    });
}

void ContentView::refreshTitle()
{
    // "[*]" is the placeholder of the unsaved mark in a Qt title: doubled, it shows as itself.
    setWindowTitle(windowTitleText().replace(QStringLiteral("[*]"), QStringLiteral("[*][*]")) + QStringLiteral("[*]"));
    m_videoName->setText(m_state->videoURL() ? m_state->videoName() : QString());
    m_videoNameAction->setVisible(m_state->videoURL().has_value());
    // The file dialogs open next to the project, else next to the video.
    const std::optional<QString> document = m_state->projectURL() ? m_state->projectURL() : m_state->videoURL();
    setProperty(Dialogs::documentFolderProperty, document ? QFileInfo(*document).absolutePath() : QString());
}

void ContentView::openVideo()
{
    const std::optional<Dialogs::VideoChoice> choice = m_dialogs.openVideoFile(this);
    if (!choice)
        return;
    if (const QString *error = std::get_if<QString>(&*choice)) {
        m_state->setErrorMessage(*error);
        return;
    }
    const QStringList &paths = std::get<QStringList>(*choice);
    if (paths.isEmpty())
        return;
    if (!m_state->awaitsProjectVideo() && !mayReplaceWork())
        return;
    m_state->loadVideo(paths.first());
}

void ContentView::openDroppedVideo(const QString &path)
{
    if (m_state->awaitsProjectVideo() || !m_state->hasUnsavedChanges()) {
        m_state->loadVideo(path);
        return;
    }
    // Asked once the drop has ended, so that the program the file came from is not kept waiting.
    later(0, [this, path] {
        if (mayReplaceWork())
            m_state->loadVideo(path);
    });
}

bool ContentView::mayReplaceWork()
{
    if (!m_state->hasUnsavedChanges())
        return true;
    switch (m_dialogs.askToSaveChanges(this, windowTitleText())) {
    case Dialogs::SaveAnswer::save:
        return TindralCommands::save(*m_state, m_dialogs, this);
    case Dialogs::SaveAnswer::discard:
        return true;
    case Dialogs::SaveAnswer::cancel:
        break;
    }
    return false;
}

void ContentView::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // The window manager's frame is known once it has framed the window, a moment after the window shows.
    later(0, [this] { fitFrameOnScreen(); });
    later(500, [this] { fitFrameOnScreen(); });
}

void ContentView::fitFrameOnScreen()
{
    if (!screen() || isMaximized() || isFullScreen())
        return;
    const QRect available = screen()->availableGeometry();
    const QRect frame = frameGeometry();
    if (available.contains(frame))
        return;
    const QSize margins = frame.size() - size();
    const QSize fitted = firstSize(available.size() - margins, minimumSizeHint()).boundedTo(size());
    resize(fitted);
    const QSize outer = fitted + margins;
    const int x =
        std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() + 1 - outer.width()));
    const int y =
        std::clamp(frame.top(), available.top(), std::max(available.top(), available.bottom() + 1 - outer.height()));
    move(x, y);
}

void ContentView::closeEvent(QCloseEvent *event)
{
    if (!mayReplaceWork()) {
        event->ignore();
        return;
    }
    m_state->pause();
    QMainWindow::closeEvent(event);
}
