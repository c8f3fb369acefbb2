/*
 * Turns each notice, failure or question into a MessageRequest and passes it to the current
 * presenter. Inform, Fail and Ask differ in icon and buttons and all go through Show; the default
 * presenter maps the request to a QMessageBox and its result back to a MessageAnswer.
 */
#include "MessageBox.h"

#include <QMessageBox>
#include <QWidget>
#include <QString>

namespace {

class QtMessagePresenter final : public MessagePresenter {
public:
    MessageAnswer Present(const MessageRequest& request) override
    {
        const QMessageBox::Icon icon = request.icon == MessageIcon::Error      ? QMessageBox::Critical
                                       : request.icon == MessageIcon::Question ? QMessageBox::Question
                                                                               : QMessageBox::Information;
        const QMessageBox::StandardButtons buttons =
            request.buttons == MessageButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok;
        // Texts end their lines as Windows did, with a carriage return before the line feed.
        QString text = QString::fromUtf8(request.text);
        // Only the pair is replaced, so "a\r\nb" becomes "a\nb" and single line feeds stay.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QMessageBox box(icon, QString::fromUtf8(MessageBox::kCaption), text, buttons,
                        request.owner ? request.owner->window() : nullptr);
        // Runs a nested event loop, so timers and queued calls still arrive while the caller
        // waits.
        const int answer = box.exec();
        if (request.buttons == MessageButtons::Ok)
            return MessageAnswer::Ok;
        // Whatever is not Yes counts as No, so dismissing the box never confirms.
        return answer == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
    }
};

QtMessagePresenter g_qtPresenter;
MessagePresenter* g_presenter = &g_qtPresenter;

}  // namespace

void MessageBox::SetPresenter(MessagePresenter* presenter)
{
    // Only the pointer is stored; a presenter must outlive its use here.
    g_presenter = presenter ? presenter : &g_qtPresenter;
}

MessageAnswer MessageBox::Show(const MessageRequest& request)
{
    return g_presenter->Present(request);
}

void MessageBox::Inform(const std::string& text, QWidget* owner)
{
    Show({text, MessageIcon::Information, MessageButtons::Ok, owner});
}

void MessageBox::Fail(const std::string& text, QWidget* owner)
{
    Show({text, MessageIcon::Error, MessageButtons::Ok, owner});
}

bool MessageBox::Ask(const std::string& text, QWidget* owner)
{
    return Show({text, MessageIcon::Question, MessageButtons::YesNo, owner}) == MessageAnswer::Yes;
}
