#pragma once

#include <QWidget>

// A centred symbol, title and description standing in for content that is not there.
class ContentUnavailableView : public QWidget {
    Q_OBJECT
public:
    ContentUnavailableView(const QString &symbol, const QString &title, const QString &description,
                           QWidget *parent = nullptr);
};
