// Unit labels, as a front end sees them: after a write the station queues a
// label for the unit when Account.ini's [LABEL] names a printer (see
// label/LabelSettings.h), prints it on the station's own thread, and tells
// the front end what became of it through a LabelListener. A front end
// includes this beside Station.h, never the label layer's headers.
#pragma once

#include <korvo/label/LabelQueue.h>
#include <korvo/label/LabelSettings.h>
#include <korvo/label/LabelSpooler.h>
#include <korvo/label/LabelTemplate.h>
#include <korvo/station/Vocabulary.h>

namespace korvo::station {

using label::FillTemplate;
using label::LabelFields;
using label::LabelNews;
using label::LabelSettings;
using label::LabelState;
using label::LabelStateText;
using label::LoadTemplate;
using label::PrinterState;
using label::QrText;
using label::QueuedLabel;
using label::ReadLabelSettings;

// Whether a job's outcome earns its unit a label: the one place that decides.
// A failed write never does. Until the station reads each write back, a MAC
// the device took (and its SN, when one was sent) counts; once it does, this
// becomes "verified".
bool EarnsLabel(const Outcome& outcome);

// Hears what became of each label; calls come on the station's label thread.
class LabelListener {
public:
    virtual ~LabelListener() = default;
    virtual void OnLabelNews(const LabelNews& news) = 0;
};

}  // namespace korvo::station
