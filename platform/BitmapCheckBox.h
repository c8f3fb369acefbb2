#pragma once

#include <QAbstractButton>

// A check box drawn by two pictures, cleared and ticked, sized to them. Its label is part of the
// page's background picture, so the label text is given here only as the accessible name.
class BitmapCheckBox final : public QAbstractButton {
    Q_OBJECT

public:
    BitmapCheckBox(const QString& label, int cleared, int ticked, QWidget* parent);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_cleared;
    int m_ticked;
};
