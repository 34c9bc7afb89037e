#pragma once

#include "features/network_access/domain/inbound_access_status.h"

#include <QWidget>

class QLabel;

namespace tovrin {

// What the host found behind the block: the blocking rules, other firewalls and the program path the
// rules are bound to, one line each. Shown only when it has any of them.
class NetworkAccessCauseCardWidget final : public QWidget {
    Q_OBJECT
public:
    explicit NetworkAccessCauseCardWidget(const InboundAccessStatus& status, QWidget* parent = nullptr);

    static bool hasContent(const InboundAccessStatus& status);

    // Null when the status has no such line.
    QLabel* rulesLine() const { return m_rules; }
    QLabel* thirdPartyLine() const { return m_thirdParty; }
    QLabel* programPathLine() const { return m_programPath; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_rules = nullptr;
    QLabel* m_thirdParty = nullptr;
    QLabel* m_programPath = nullptr;
};

} // namespace tovrin
