#pragma once

#include <QWidget>

// A ring drawn just outside a picture control (a bitmap button or check box) while it has the
// keyboard focus. The pictures have no focused look of their own, or one too faint to find, and
// a 15-pixel check box has no room inside itself for a visible mark. The ring is a sibling laid
// over the control's surroundings; it takes no clicks and no focus. It shows when the focus came
// from the keyboard (Tab, Shift+Tab, a shortcut), not after a click, as desktops do.
class FocusRing final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kGap = 3;   // pixels between the control and the ring's outer edge
    static constexpr int kWidth = 2; // the ring's line width

    // Gives control, which has a parent, a ring for its life.
    static void Around(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    explicit FocusRing(QWidget* control);
    void Follow();

    QWidget* m_control;
};
