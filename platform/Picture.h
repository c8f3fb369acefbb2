#pragma once

#include <QLabel>

// A picture control: a label showing one bitmap of Artwork at the bitmap's size. The bitmap is
// drawn when the control first shows, so that hidden pages cost nothing at start.
class Picture final : public QLabel {
    Q_OBJECT

public:
    Picture(int number, QWidget* parent);

    int Number() const { return m_number; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    int m_number;
};
