#pragma once

#include "core/presentation/widgets/buttons/ink_button.h"

#include <functional>

namespace tovrin {

// The confirming button of the permission dialogs: "go to settings", filled with the primary colour.
// The tap callback opens the system settings; the button itself closes nothing.
class GoToSettingsButtonWidget final : public InkButton {
    Q_OBJECT
public:
    explicit GoToSettingsButtonWidget(std::function<void()> onTap, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyFill();
};

} // namespace tovrin
