// The model of the editor's two filter groups (video and audio): the
// catalogue and its selection, the chain being built, four parameter boxes
// with their labels, the video group's colour list, most-recently-changed
// marks and 3D mode, and the rules that set the boxes up for an entry and
// rewrite the entry from them. The window only shows this model and forwards
// the user's actions; vantelo-cli and the tests use it without a window.
//
//   Add ─▶ Setup(row): labels, boxes (min, max, step, start) from the rule table
//   Click ─▶ Setup(entry, values the entry shows) ─▶ Rebuild(selected)
//                     └─ each value change ─▶ BoxChanged(n) ─▶ Rebuild(selected)
//   user edits box n ─▶ ChangeBox(n, v) ─▶ BoxChanged(n) ─▶ Rebuild(selected)
//
// UI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <vector>

namespace vantelo {

struct TEditorRule;

// A floating-point spin box's state. The value is single precision; a change
// counts only when the stored float changes, and a new minimum or maximum
// that moves the value into range is a change too.
struct TParamBox {
    float Min = 0;
    float Max = 100;
    float Step = 1;
    float Value = 0;
    bool Visible = false;

    // Each returns true when Value changed.
    bool SetMin(float v);
    bool SetMax(float v);
    bool SetValue(float v);
};

// What the editor reads from the player at a set-up or rewrite.
struct TPlayerFacts {
    double Width = 0;     // W: picture width, pixels (0 without a video)
    double Height = 0;    // H
    double Frames = 0;    // F: duration times frame rate
    double Position = 0;  // seconds
    double Duration = 0;  // seconds
};

class TFilterEditor {
public:
    enum class Kind { Video, Audio };
    explicit TFilterEditor(Kind kind);

    const Kind EditorKind;
    const QStringList& Catalogue() const;
    int CatalogueRow = -1;       // selected catalogue row, -1 none
    bool CatalogueVisible = true;

    QStringList Chain;
    int Selected = -1;           // selected chain entry, -1 none

    std::array<TParamBox, 4> Boxes;
    QString LabelA = QStringLiteral("A");
    QString LabelB = QStringLiteral("B");
    bool LabelAVisible = false;
    bool LabelBVisible = false;

    // Video only.
    bool ColoursVisible = false;
    int Colour = 0;              // selected colour row, -1 none
    int LastChanged = -1;        // the most recently changed box (0..3), -1 none yet
    bool Mode3D = false;
    int Input3D = 0;             // selected rows of the layout lists
    int Output3D = 0;

    // The status line written by the last rewrite.
    QString Status;

    // The player's facts at the moment of asking; none: all zero.
    std::function<TPlayerFacts()> Facts;
    // Told after every rewrite with the status line.
    std::function<void(const QString&)> OnStatus;

    // The user's actions. Each does nothing when its list is empty or has no selection.
    void Add();
    void Delete();
    void ClearAll();
    void Click(int index);
    // The user set box `n` (0..3) to `value` (clamped into its range).
    void ChangeBox(int n, float value);
    // The 3D cancel button.
    void Cancel3D();
    // Hides the boxes, labels, colour list and layout lists (the window being shown).
    void HideParameters();

    // Sets the boxes up for `entry`'s rule: at the rule's start values, or at
    // the values the entry shows when it has the rule's form.
    void Setup(const QString& entry, bool takeEntryValues = false);
    // The user chose colour row `row`: an entry that takes a colour is rewritten.
    void SetColour(int row);
    void Rebuild(const QString& entry, int index);

    // The entry that the boxes give for `entry`'s row; empty when no row matches.
    QString Rewrite(const QString& entry) const;

private:
    void SetBox(int n, float min, float max, float step, float value, bool keepStep = false);
    void BoxChanged(int n);
    const std::vector<TEditorRule>& Rules() const;
    QString StatusText(const TPlayerFacts& f) const;
    TPlayerFacts CurrentFacts() const;
};

}  // namespace vantelo
