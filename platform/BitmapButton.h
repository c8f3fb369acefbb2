#pragma once

#include <QAbstractButton>

// A button drawn entirely by its pictures: one for each of normal, pressed, focused and disabled
// (numbers of Artwork; 0 for none, which falls back to the normal picture), drawn when the button
// first shows, so that pages the owner has not reached yet cost nothing at start. The caption is not
// drawn, the pictures carry it, but it stays the button's text and accessible name so that
// screen readers and tests can find the button by what it says.
class BitmapButton final : public QAbstractButton {
    Q_OBJECT

public:
    BitmapButton(const QString& caption, QWidget* parent);

    void LoadBitmaps(int normal, int pressed = 0, int focused = 0, int disabled = 0);
    // Resizes the button to its normal picture.
    void SizeToContent();

    // The numbers last loaded, for whoever needs to know which look the button has.
    int NormalBitmap() const { return m_numbers[0]; }
    int PressedBitmap() const { return m_numbers[1]; }
    int FocusedBitmap() const { return m_numbers[2]; }
    int DisabledBitmap() const { return m_numbers[3]; }

    // The number of the picture the button shows now.
    int ShownBitmap() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_numbers[4] = {};
};
