// The window's side of unit labels: the picture of the label a press earned,
// and what the printer says.
#include <korvo/label/preview/LabelPicture.h>
#include <korvo/window/KorvoDlg.h>


void CKorvoDlg::ShowLabel(const korvo::station::Outcome& outcome) {
    const auto fields = m_pStation->LabelMadeFor(outcome.job);
    if (!fields) return;
    std::string barcodeLeftOut;  // the picture shows the text all the same
    ShowPreviewFrame(korvo::label::DrawLabel(*fields, m_pStation->LabelSettingsNow(), &barcodeLeftOut));
    m_bShowingLabel = true;
}

void CKorvoDlg::OnLabelNews(const korvo::station::LabelNews& news) {
    if (m_bDestroyed || news.kind == korvo::station::LabelNews::Kind::kPrinted) return;
    ShowStatus(QString::fromStdString(news.text));
}
