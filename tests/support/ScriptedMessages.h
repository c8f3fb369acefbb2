#pragma once

#include "MessageBox.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <vector>

// Records every message box the code under test shows and answers questions from a script
// (No once the script is used up). Installed for its own lifetime.
class ScriptedMessages final : public MessagePresenter {
public:
    ScriptedMessages();
    ~ScriptedMessages() override;

    MessageAnswer Present(const MessageRequest& request) override;

    void AnswerNext(MessageAnswer answer) { m_script.push_back(answer); }
    const std::vector<MessageRequest>& Shown() const { return m_shown; }
    std::vector<std::string> Texts() const;
    // Forgets the boxes shown from the first-th on, for a test that has looked at them.
    void ForgetFrom(size_t first) { m_shown.resize(std::min(first, m_shown.size())); }

private:
    std::deque<MessageAnswer> m_script;
    std::vector<MessageRequest> m_shown;
};
