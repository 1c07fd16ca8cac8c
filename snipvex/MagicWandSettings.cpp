/*
 * The magic wand settings dialog is built in code, and its tolerance bar and up-down are kept on
 * the same value while the read-only edit shows the up-down's number. The caller sets udTolerance
 * and chkContegious before ShowModal and reads them back only when it returns mrOk.
 */
#include "MagicWandSettings.h"

namespace snipvex {

TfrmMagicWandSettings::TfrmMagicWandSettings(rtl::TComponent* owner) : vcl::TForm(owner) {
    Name = "frmMagicWandSettings";
    SetCaption("Magic Wand Settings");
    BorderStyle = vcl::bsDialog;
    Position = vcl::poMainFormCenter;
    SetColor(static_cast<rtl::TColor>(7498337));
    Font.Name = "Tahoma";
    SetClientWidth(457);
    SetClientHeight(75);
    // Each control gets its name, this form as parent and its bounds in client pixels, in that
    // order.
    auto place = [this](vcl::TControl* c, const char* name, int l, int t, int w, int h) {
        c->Name = name;
        c->SetParent(this);
        c->SetBounds(l, t, w, h);
    };
    Label1 = new vcl::TLabel(this);
    place(Label1, "Label1", 10, 12, 70, 13);
    Label1->SetCaption("Tolerance : ");
    tbTolerance = new vcl::TTrackBar(this);
    place(tbTolerance, "tbTolerance", 80, 6, 250, 28);
    tbTolerance->SetParams(15, 0, 200);
    tbTolerance->PageSize = 1;
    tbTolerance->TickStyle = vcl::tsNone;
    tbTolerance->PositionToolTip = vcl::ptTop;
    txtTolerance = new vcl::TEdit(this);
    place(txtTolerance, "txtTolerance", 336, 8, 40, 21);
    // The edit is associated with the up-down below, so it only displays the tolerance. Typing is
    // blocked, and at most 4 characters fit.
    txtTolerance->ReadOnly = true;
    txtTolerance->MaxLength = 4;
    txtTolerance->SetColor(static_cast<rtl::TColor>(15263976));
    udTolerance = new vcl::TUpDown(this);
    place(udTolerance, "udTolerance", 376, 8, 16, 21);
    // The up-down runs from 0 to 200 and starts at 15. The caller overwrites the position with the
    // view's tolerance before showing the dialog.
    udTolerance->SetMin(0);
    udTolerance->SetMax(200);
    udTolerance->SetPosition(15);
    udTolerance->SetAssociate(txtTolerance);
    chkContegious = new vcl::TCheckBox(this);
    place(chkContegious, "chkContegious", 10, 46, 100, 17);
    chkContegious->SetCaption("&Contiguous");
    // Default lets Enter close the dialog with mrOk, and Cancel lets Escape close it with
    // mrCancel. Neither needs a click handler for that.
    OKBtn = new vcl::TButton(this);
    place(OKBtn, "OKBtn", 292, 42, 75, 25);
    OKBtn->SetCaption("OK");
    OKBtn->Default = true;
    OKBtn->ModalResult = vcl::mrOk;
    CancelBtn = new vcl::TButton(this);
    place(CancelBtn, "CancelBtn", 374, 42, 75, 25);
    CancelBtn->SetCaption("Cancel");
    CancelBtn->Cancel = true;
    CancelBtn->ModalResult = vcl::mrCancel;

    // The bar and the up-down copy each other's position in both directions, so whichever one the
    // user moves, the other follows.
    tbTolerance->OnChange = [this](rtl::TObject* s) { tbToleranceChange(s); };
    udTolerance->OnClick = [this](rtl::TObject* s, vcl::TUDBtnType) { udToleranceChanging(s); };
    CancelBtn->OnClick = [this](rtl::TObject* s) { CancelBtnClick(s); };
}

void TfrmMagicWandSettings::tbToleranceChange(rtl::TObject*) { udTolerance->SetPosition(tbTolerance->Position()); }

void TfrmMagicWandSettings::udToleranceChanging(rtl::TObject*) { tbTolerance->SetPosition(udTolerance->Position()); }

// This sets the same mrCancel that the button's ModalResult already gives.
void TfrmMagicWandSettings::CancelBtnClick(rtl::TObject*) { SetModalResult(vcl::mrCancel); }

} // namespace snipvex
