// Runs the start-up sequence in a process of its own and prints each message box as
// "icon|text". With the argument "hold" it writes a line to its log at the first notice and
// then waits until its standard input closes, keeping the instance lock meanwhile.
#include "AppFixtures.h"
#include "MessageBox.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

class PrintingPresenter final : public MessagePresenter {
public:
    PrintingPresenter(CSkyrailApp& app, bool hold) : m_app(app), m_hold(hold) {}

    MessageAnswer Present(const MessageRequest& request) override
    {
        const char* icon = request.icon == MessageIcon::Error ? "error"
                           : request.icon == MessageIcon::Question ? "question"
                                                                   : "information";
        std::cout << icon << '|' << request.text << std::endl;
        if (m_hold) {
            m_app.m_log.Write(1, "%s\n", "written by the first instance");
            std::string ignored;
            while (std::getline(std::cin, ignored)) {
            }
        }
        return MessageAnswer::No;
    }

private:
    CSkyrailApp& m_app;
    bool m_hold;
};

}  // namespace

int main(int argc, char* argv[])
{
    RecordingApp app;
    PrintingPresenter presenter(app, argc > 1 && std::strcmp(argv[1], "hold") == 0);
    MessageBox::SetPresenter(&presenter);
    app.InitInstance();
    MessageBox::SetPresenter(nullptr);
    return 0;
}
