#pragma once

#include <QWidget>

namespace tovrin {

class AppRouter;

// The root view of the normal application: the router's page stack inside the toast host, wrapped in
// the start listeners that bring background services up as their preconditions are met. Loads the
// owner user once its first frame is on screen.
class VelkApp final : public QWidget {
    Q_OBJECT
public:
    explicit VelkApp(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool m_userRequested = false;
};

} // namespace tovrin
