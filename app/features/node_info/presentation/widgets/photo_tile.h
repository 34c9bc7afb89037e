#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QMouseEvent;
class QResizeEvent;

namespace tovrin {

// What stands in for a photo whose file is missing, unreadable or outside the storage folder: a filled
// rounded box with a cross in its centre.
class MissingPhotoBox final : public QWidget {
public:
    static constexpr int kIconSize = 24;

    MissingPhotoBox(const QString& objectName, qreal cornerRadius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_cornerRadius;
};

// What stands in for a file kept as a photo that Qt cannot draw, a document (.pdf, .heic, .heif): a
// filled rounded box with a file icon above the file's name.
class DocumentPhotoBox final : public QWidget {
public:
    static constexpr int kIconSize = 24;

    DocumentPhotoBox(const QString& objectName, const QString& fileName, qreal cornerRadius, QWidget* parent = nullptr);

    const QString& fileName() const { return m_fileName; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_fileName;
    qreal m_cornerRadius;
};

// Whether the path names a document accepted as a photo (.pdf, .heic, .heif, in any letter case).
bool isDocumentPhoto(const QString& path);

// The view for a photo that could not be drawn: the document box ("<prefix>Document") for an existing
// document, else the missing-photo box ("<prefix>Missing").
QWidget* undrawablePhotoView(const QString& path, const QString& objectNamePrefix, qreal cornerRadius, QWidget* parent);

// One photo of a strip or carousel: a view (the picture, or its replacement) filling the tile, and a tap
// (a left press and release inside) that runs the given action.
class PhotoTile : public QWidget {
public:
    PhotoTile(std::function<void()> onTap, QWidget* parent = nullptr);

    QWidget* view() const { return m_view; }

protected:
    // Takes the view (null removes the current one).
    void setView(QWidget* view);

    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onTap;
    QWidget* m_view = nullptr;
    bool m_pressed = false;
};

} // namespace tovrin
