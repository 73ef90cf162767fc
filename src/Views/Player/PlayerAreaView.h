#pragma once

#include <QStringList>
#include <QUrl>
#include <QWidget>

class AppState;
class PlayerView;
class QStackedLayout;
class VideoPlaceholderView;

// The player area of a window: the player while a video is loaded, else the placeholder, on black. Takes a
// dropped movie file, and shows an outline while a drag hovers over it. A click takes the keyboard focus, so
// that the keys of the player act at once.
class PlayerAreaView : public QWidget {
    Q_OBJECT
public:
    explicit PlayerAreaView(AppState &state, QWidget *parent = nullptr);

    // Whether a file name names a movie, by its extension.
    static bool isMovieFile(const QString &path);
    // Hands on the first local movie file of a drop; false when there is none.
    bool handleDroppedURLs(const QList<QUrl> &urls);

    bool isDropTargeted() const { return m_dropTargeted; }
    bool showsPlayer() const;
    PlayerView *playerView() const { return m_player; }
    VideoPlaceholderView *placeholder() const { return m_placeholder; }

signals:
    void openVideoRequested();
    // A movie file was dropped on the area.
    void videoDropped(const QString &path);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void setDropTargeted(bool targeted);

    AppState &m_state;
    QStackedLayout *m_stack;
    PlayerView *m_player;
    VideoPlaceholderView *m_placeholder;
    QWidget *m_outline;
    bool m_dropTargeted = false;
};
