#pragma once

#include <QWidget>

#include <functional>

namespace tovrin {

// What the window shows while another program holds the database: what is going on, that nothing was
// changed, and "Try again" / "Quit". No reset or restore: nothing is wrong with the file.
class DatabaseInUseView final : public QWidget {
    Q_OBJECT
public:
    DatabaseInUseView(const QString& databaseFile, std::function<void()> retry, QWidget* parent = nullptr);
};

} // namespace tovrin
