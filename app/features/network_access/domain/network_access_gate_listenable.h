#pragma once

#include <QObject>

#include <memory>

namespace tovrin {

class NetworkAccessStateHolder;

// The router's refresh signal: notifies on every state the gate's state holder takes.
class NetworkAccessGateListenable final : public QObject {
    Q_OBJECT
public:
    explicit NetworkAccessGateListenable(std::shared_ptr<NetworkAccessStateHolder> holder, QObject* parent = nullptr);

    const std::shared_ptr<NetworkAccessStateHolder>& holder() const { return m_holder; }

Q_SIGNALS:
    void notified();

private:
    std::shared_ptr<NetworkAccessStateHolder> m_holder;
};

} // namespace tovrin
