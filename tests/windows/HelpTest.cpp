#include "WindowsFixture.h"
#include "windows/AuxWindows.h"
#include "windows/HelpTexts.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

using namespace vantelo;
using namespace vantelo::test;

namespace {

class HelpTest : public WindowsTest {
protected:
    std::unique_ptr<TSetOptn1> opts;
    std::unique_ptr<THistLog1> hist;
    std::unique_ptr<THelpWin1> help;
    std::unique_ptr<TAuxWindowSet> set;
    QStringList topics = HelpTopics();

    void SetUp() override
    {
        WindowsTest::SetUp();
        // The windows are made before the set because the factories only hand out raw pointers.
        // The fixture's unique_ptrs keep the ownership.
        opts = std::make_unique<TSetOptn1>(*core);
        hist = std::make_unique<THistLog1>(*core);
        help = std::make_unique<THelpWin1>(*core);
        TAuxWindowSet::Factories make;
        make.options = [this] { return opts.get(); };
        make.history = [this] { return hist.get(); };
        make.help = [this] { return help.get(); };
        set = std::make_unique<TAuxWindowSet>(core->State, std::move(make));
        core->Help = set.get();
        core->AuxWindows = set.get();
    }
    void TearDown() override
    {
        // Undoes SetUp backwards: the core lets go of the set, the set goes before the windows its
        // factories return, and the windows go before the base teardown because they were built on
        // the core.
        core->Help = nullptr;
        core->AuxWindows = nullptr;
        set.reset();
        help.reset();
        hist.reset();
        opts.reset();
        WindowsTest::TearDown();
    }
    QString Shown() const { return help->Memo1->toPlainText(); }
    // What the main window's "Help" button does.
    void MainHelp() { core->Help->ShowHelp(core->State.HELPFRM_CDE); }
};

}  // namespace

TEST(HelpTexts, TenTopicsAndFivePagesWithText)
{
    const QStringList topics = HelpTopics();
    // A topic's number is its index, so ten topics need 11 entries; entry 0 is not looked at. The
    // ASSERT stops a short list before the loop reads past its end.
    ASSERT_EQ(topics.size(), 11);
    for (int n = 1; n <= 10; ++n)
        EXPECT_GE(topics[n].count('\n'), 3) << "topic " << n;
    EXPECT_TRUE(topics[7].contains("history", Qt::CaseInsensitive));
    EXPECT_TRUE(topics[8].contains("Options.cds"));
    EXPECT_TRUE(topics[2].contains("vantelo-cli"));
    const QStringList pages = StartPages();
    ASSERT_EQ(pages.size(), 6);
    for (int n = 1; n <= 5; ++n)
        EXPECT_FALSE(pages[n].trimmed().isEmpty()) << "page " << n;
}

TEST(HelpTopicChoice, CodeFirstThenTheActiveTab)
{
    struct Case {
        const char* code;
        const char* tab;
        int topic;
    };
    // A known code wins over the tab: "S" on the Capture tab gives 10, not Capture's own 5. With
    // an empty code the tab decides, and an unknown code without a tab falls back to topic 1.
    const Case cases[] = {{"S", "Capture", 10},     {"O", "Capture", 8},        {"H", "", 7},
                          {"T", "Favorites", 6},    {"", "Capture", 5},         {"", "Slide Show", 4},
                          {"", "Cut/Join/Merge", 3}, {"", "A/V Editor", 2},     {"", "Favorites", 1},
                          {"X", "", 1}};
    for (const Case& c : cases)
        EXPECT_EQ(THelpWin1::TopicFor(c.code, c.tab), c.topic) << c.code << "/" << c.tab;
}

TEST_F(HelpTest, EachHelpButtonOpensTheOneWindowOnItsTopic)
{
    QTest::mouseClick(opts->HelpBtn, Qt::LeftButton);
    ASSERT_TRUE(help->isVisible());
    EXPECT_EQ(help->CurrentTopic(), 8);
    EXPECT_EQ(Shown(), topics[8]);
    EXPECT_TRUE(core->State.HELPFRM_CDE.isEmpty());  // consumed by the show

    // The main window's button afterwards goes by the active tab.
    tabs->setCurrentIndex(3);
    // Tab 3 is Slide Show, which stands for topic 4. If the options window's code were still set,
    // this would show topic 8 again.
    MainHelp();
    EXPECT_EQ(help->CurrentTopic(), 4);

    QTest::mouseClick(hist->HelpBtn, Qt::LeftButton);
    EXPECT_EQ(help->CurrentTopic(), 7);
    // The window is hidden first, so the next request has to bring it back as well as change its
    // topic. Tab 4 is Capture, topic 5.
    help->hide();
    tabs->setCurrentIndex(4);
    MainHelp();
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->CurrentTopic(), 5);
}

TEST_F(HelpTest, PagingContentsAndTheLargerText)
{
    help->show();
    EXPECT_EQ(help->ListBox1->currentRow(), 0);
    help->PreviousClick();
    EXPECT_EQ(help->ListBox1->currentRow(), 0);
    help->NextClick();
    EXPECT_EQ(help->CurrentTopic(), 2);
    EXPECT_EQ(Shown(), topics[2]);
    // Every row names a topic; Next stops at the last one.
    ASSERT_EQ(help->ListBox1->count(), 10);
    for (int i = 0; i < 20; ++i)
        help->NextClick();
    EXPECT_EQ(help->ListBox1->currentRow(), 9);
    EXPECT_EQ(help->CurrentTopic(), 10);
    EXPECT_EQ(Shown(), topics[10]);
    help->PreviousClick();
    help->PreviousClick();
    EXPECT_EQ(help->CurrentTopic(), 8);

    QListWidgetItem* last = help->ListBox1->item(9);
    emit help->ListBox1->itemDoubleClicked(last);
    EXPECT_EQ(Shown(), topics[10]);

    EXPECT_FALSE(help->Panel1->isVisible());
    help->ContentsClick();
    EXPECT_TRUE(help->Panel1->isVisible());
    EXPECT_EQ(help->ContentsBtn->text(), "Contents Off");
    help->ContentsClick();
    EXPECT_FALSE(help->Panel1->isVisible());
    EXPECT_EQ(help->ContentsBtn->text(), "Contents");

    const qreal before = help->Memo1->font().pointSizeF();
    QTest::mouseDClick(help->Memo1->viewport(), Qt::LeftButton);
    EXPECT_EQ(help->Memo1->font().pointSizeF(), before + 1);
}

TEST_F(HelpTest, GettingStartedPagesAndTheSwitchForTheNextStart)
{
    TQuikStart1 quick(*core);
    const QStringList pages = StartPages();
    core->State.SHOWSTRTIPS_FLG = true;
    quick.show();
    EXPECT_FALSE(quick.CheckBox1->isChecked());
    EXPECT_TRUE(quick.CheckBox2->isHidden());
    EXPECT_EQ(quick.Memo1->toPlainText(), pages[1]);
    quick.BackClick();
    EXPECT_EQ(quick.WkIndex, 1);
    for (int i = 0; i < 4; ++i)
        quick.NextClick();
    EXPECT_EQ(quick.Memo1->toPlainText(), pages[5]);
    // The last page stays; Back goes to the one before.
    quick.NextClick();
    quick.NextClick();
    EXPECT_EQ(quick.Memo1->toPlainText(), pages[5]);
    quick.BackClick();
    EXPECT_EQ(quick.Memo1->toPlainText(), pages[4]);

    quick.CheckBox1->setChecked(true);
    EXPECT_FALSE(core->State.SHOWSTRTIPS_FLG);
    quick.CheckBox1->setChecked(false);
    EXPECT_TRUE(core->State.SHOWSTRTIPS_FLG);

    // Kept through the geometry write of the main window's close.
    quick.CheckBox1->setChecked(true);
    ASSERT_TRUE(core->Stores->Options().UpDateOptionsFileSizes());
    auto next = MakeCore();
    EXPECT_FALSE(next->State.SHOWSTRTIPS_FLG);
    quick.close();
    EXPECT_FALSE(quick.isVisible());
}
