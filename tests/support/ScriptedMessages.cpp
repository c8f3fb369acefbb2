/*
 * Takes the place of the message box presenter while it lives, recording each request and
 * answering it at once.
 */
#include "ScriptedMessages.h"

ScriptedMessages::ScriptedMessages()
{
    MessageBox::SetPresenter(this);
}

ScriptedMessages::~ScriptedMessages()
{
    // Leaves no presenter installed; one that was set before this object is not brought back.
    MessageBox::SetPresenter(nullptr);
}

MessageAnswer ScriptedMessages::Present(const MessageRequest& request)
{
    m_shown.push_back(request);
    // A box with only an Ok button uses up no scripted answer, so the script holds answers to
    // questions alone.
    if (request.buttons == MessageButtons::Ok)
        return MessageAnswer::Ok;
    if (m_script.empty())
        return MessageAnswer::No;
    const MessageAnswer answer = m_script.front();
    m_script.pop_front();
    return answer;
}

std::vector<std::string> ScriptedMessages::Texts() const
{
    std::vector<std::string> texts;
    for (const MessageRequest& request : m_shown)
        texts.push_back(request.text);
    return texts;
}
