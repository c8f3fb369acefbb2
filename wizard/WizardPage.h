#pragma once

#include <QFont>
#include <QPalette>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>
#include <vector>

class BitmapButton;
class CSkyrailDlg;
class QLabel;

// What every page of the wizard shares: its slot in the main window (0,135, 800 x 330), its
// background picture, the way back to the main window and its shared state, and the small
// factories that give each control its resource number as object name and its pixel place.
class WizardPage : public QWidget {
    Q_OBJECT

public:
    static constexpr QRect kPlace {0, 135, 800, 330};

    // pageId is the page's resource number (130 to 134); the background picture, control
    // backgroundId, shows bitmap backgroundBitmap.
    WizardPage(CSkyrailDlg* mainWindow, int pageId, int backgroundId, int backgroundBitmap);

    // The controls Tab walks, in reading order: top to bottom, left to right.
    const std::vector<QWidget*>& TabOrder() const { return m_tabOrder; }

    // Fills the widgets that show the main window's shared state: as the page is shown, and
    // whenever the main window says the state changed.
    virtual void FillFromState() {}
    // Returns the page to what a new round of the wizard finds; the main window's Reset asks
    // every page.
    virtual void ResetPage() {}

protected:
    CSkyrailDlg* MainWindow() const { return m_mainWindow; }

    // A picture button at `at`, sized to its normal picture.
    BitmapButton* AddButton(int id, const char* caption, QPoint at, int normal, int pressed, int focused,
                            int disabled = 0);
    // A static text; a left-aligned or centred text starts at the top of its box, as dialog
    // texts do.
    QLabel* AddText(int id, const char* text, const QRect& place, const QFont& font, Qt::Alignment alignment);
    // The "Reset" button of pages 2 to 5, which restarts the wizard, or does onClick instead.
    BitmapButton* AddResetButton(std::function<void()> onClick = {});
    void SetTabOrder(std::vector<QWidget*> controls) { m_tabOrder = std::move(controls); }

private:
    CSkyrailDlg* m_mainWindow;
    std::vector<QWidget*> m_tabOrder;
};

// The colours the artwork is drawn for: dark text on white, white fields with black text, the
// program's blue for selections. Set on the main window, so that its pages and every control on
// them keep these colours whatever the desktop's palette is (a dark theme would otherwise draw
// near-white text on the white pictures, and black fields into them).
QPalette ArtworkPalette();

// The busy pointer over the whole program while a page holds the window (a lookup, a format).
class WaitCursor final {
public:
    WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    ~WaitCursor();
};

// The control of this page (or of any window) that has the resource number id, or null.
template <class Control>
Control* FindControl(const QWidget* window, int id)
{
    return window->findChild<Control*>(QString::number(id));
}
