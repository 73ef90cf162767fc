#pragma once

#include <QWidget>

class QLabel;

// What the list shows before anything is captured: a symbol, "Aucune image" and how to capture.
class FramesPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit FramesPlaceholder(QWidget *parent = nullptr);

    QLabel *title() const { return m_title; }
    QLabel *description() const { return m_description; }

private:
    QLabel *m_title;
    QLabel *m_description;
};
