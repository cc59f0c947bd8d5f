// Prompts that answer questions from a script and remember what was said.
#pragma once

#include "core/Prompts.h"

#include <deque>

namespace vantelo::test {

class FakePrompts : public IPrompts {
public:
    std::deque<bool> Answers;  // next AskYesNo results; empty answers No
    QStringList Questions, Messages, Errors;
    // What the file dialogs return, and the entry they were asked to show first.
    QStringList OpenResult;
    QString SaveResult;
    QString OpenSelectedFilter, SaveSelectedFilter;
    bool OpenMultiple = false;

    void ShowMessage(QWidget*, const QString& text) override { Messages << text; }
    void ShowError(QWidget*, const QString& text) override { Errors << text; }
    bool AskYesNo(QWidget*, const QString& text) override
    {
        Questions << text;
        if (Answers.empty())
            return false;
        const bool a = Answers.front();
        Answers.pop_front();
        return a;
    }
    QStringList OpenFiles(QWidget*, const QString&, const QString&, const QString&, const QString& selected,
                          bool multiple) override
    {
        OpenSelectedFilter = selected;
        OpenMultiple = multiple;
        return OpenResult;
    }
    QString SaveFile(QWidget*, const QString&, const QString&, const QString&, const QString& selected,
                     const QString&) override
    {
        SaveSelectedFilter = selected;
        return SaveResult;
    }
};

// Installs FakePrompts for one test and restores the previous ones.
class ScopedFakePrompts {
public:
    ScopedFakePrompts() : Fake(std::make_shared<FakePrompts>()) { m_old = SetPrompts(Fake); }
    ~ScopedFakePrompts() { SetPrompts(m_old); }
    FakePrompts* operator->() { return Fake.get(); }
    std::shared_ptr<FakePrompts> Fake;

private:
    std::shared_ptr<IPrompts> m_old;
};

}  // namespace vantelo::test
