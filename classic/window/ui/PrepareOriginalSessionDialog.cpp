/*
 * Lets an examiner map a prepared offer to a classic examinee, then runs the transfer callback.
 * The constructor builds the search field, examinee list, question table and consent box from the
 * offer, and typing in the field restarts a pause timer that leads to fillCustomers. On OK,
 * acceptPreparedTransfer reads the widgets back, has expectedAnswers turn the combo indexes into
 * booleans and passes them on with the examinee ID and the consent state. An exception becomes
 * text in the error label and leaves the dialog open, while a returned receipt is stored before
 * the dialog accepts.
 */
#include "classic/window/ui/PrepareOriginalSessionDialog.h"

#include "classic/CatalogueSearch.h"
#include "classic/SubjectsHistory.h"
#include "classic/ui/ClassicDialogLook.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

PrepareOriginalSessionDialog::PrepareOriginalSessionDialog(const QJsonObject& offer, ClassicDatabase* database,
                                                           Transfer transfer, QWidget* parent)
    : QDialog(parent), m_offer(offer), m_database(database), m_transfer(std::move(transfer))
{
    setObjectName(QStringLiteral("prepareOriginalSessionDialog"));
    setWindowTitle(interfaceText("Prepare Original Session - Development"));
    resize(1000, 650);
    auto* layout = new QVBoxLayout(this);

    auto* intro = new QLabel(
        interfaceText("Preparation examinee: %1\nCase: %2\nSelect the matching ORIGINAL examinee explicitly. Names are "
                      "not matched automatically. Expected Yes/No values are examiner settings, not actual answers or "
                      "findings.\nA verified local plaintext database backup and new question copies will be created. "
                      "No recording starts here.")
            .arg(offer.value(QStringLiteral("person_label")).toString(),
                 offer.value(QStringLiteral("case_label")).toString()),
        this);
    // The offer's labels are the examiner's own text: never markup.
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_customerFilter = new QLineEdit(this);
    m_customerFilter->setObjectName(QStringLiteral("nativeTransferCustomerFilter"));
    m_customerFilter->setPlaceholderText(interfaceText("Search name, note or exact subject ID"));
    layout->addWidget(m_customerFilter);
    m_customer = new QComboBox(this);
    m_customer->setObjectName(QStringLiteral("nativeTransferCustomer"));
    layout->addWidget(m_customer);
    m_customersCut = ClassicDialogLook::cutNoteLabel(this, "nativeTransferCustomersCutNote");
    layout->addWidget(m_customersCut);
    m_customerPause = ClassicDialogLook::typingPause(this, [this] { fillCustomers(); });
    // Starting a QTimer that already runs begins its interval again, so a burst of letters leads
    // to one search instead of one per letter. The empty qOverload picks the start() without
    // arguments, since QTimer also has overloads that take an interval.
    connect(m_customerFilter, &QLineEdit::textChanged, m_customerPause, qOverload<>(&QTimer::start));
    // This first fill uses the filter field, the combo, the cut note and the timer, so all four
    // must exist before it.
    fillCustomers();

    const QJsonArray questions =
        offer.value(QStringLiteral("binding")).toObject().value(QStringLiteral("questions")).toArray();
    // A missing "binding" or "questions" entry reads as an empty array and gives a table without
    // rows.
    m_questions = new QTableWidget(questions.size(), 3, this);
    m_questions->setObjectName(QStringLiteral("nativeTransferQuestions"));
    m_questions->setHorizontalHeaderLabels(
        {interfaceText("Frozen Question"), interfaceText("Type"), interfaceText("Expected Answer Setting")});
    m_questions->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_questions->setColumnWidth(0, 650);
    m_questions->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < questions.size(); ++row) {
        const QJsonObject q = questions.at(row).toObject();
        m_questions->setItem(row, 0, new QTableWidgetItem(q.value(QStringLiteral("text")).toString()));
        m_questions->setItem(row, 1, new QTableWidgetItem(q.value(QStringLiteral("type")).toString()));
        auto* expected = new QComboBox(m_questions);
        // The order is a contract with expectedAnswers, which reads index 0 as unanswered, 1 as
        // Yes and 2 as No. Every row starts at "Select", so no answer is preset.
        expected->addItems({interfaceText("Select"), interfaceText("Yes"), interfaceText("No")});
        m_questions->setCellWidget(row, 2, expected);
    }
    layout->addWidget(m_questions, 1);

    m_consent = new QCheckBox(interfaceText("I Confirm This Development Transfer"), this);
    m_consent->setObjectName(QStringLiteral("nativeTransferConsent"));
    layout->addWidget(m_consent);
    auto* consentText = new QLabel(
        interfaceText("I confirm the same-person mapping and every expected-answer setting. Synthetic development use "
                      "only; no validated methodology or scoring. I authorize the local plaintext database backup and "
                      "new question copies."),
        this);
    consentText->setWordWrap(true);
    layout->addWidget(consentText);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("nativeTransferError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    layout->addWidget(m_error);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(interfaceText("Prepare Transfer"));
    buttons->button(QDialogButtonBox::Cancel)->setText(interfaceText("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &PrepareOriginalSessionDialog::acceptPreparedTransfer);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void PrepareOriginalSessionDialog::fillCustomers()
{
    // A direct call from acceptPreparedTransfer may come while the timer is still pending;
    // stopping it prevents a second refill for the same text.
    m_customerPause->stop();
    // The chosen ID is read before clear() drops the item data. On the first call the combo is
    // empty and the ID reads as 0.
    const int chosen = m_customer->currentData().toInt();
    m_customer->clear();
    // The placeholder carries ID 0, so "nothing chosen" reaches the transfer as 0.
    m_customer->addItem(interfaceText("Select Original Examinee"), 0);
    CatalogueRows rows;
    if (m_database) {
        const QString filter = m_customerFilter->text();
        rows = CatalogueSearch::customers(*m_database, [&filter](int id, const QString& name, const QString& note) {
            return subjectMatchesFilter(id, name, note, filter);
        });
    }
    for (int i = 0; i < rows.ids.size(); ++i)
        m_customer->addItem(rows.names.at(i) + interfaceText(" [ID %1]").arg(rows.ids.at(i)), rows.ids.at(i));
    // findData gives -1 when the filter no longer keeps the chosen examinee, and std::max turns
    // that into the placeholder at index 0. With 42 chosen and then filtered out, the selection
    // becomes ID 0 instead of jumping to another person.
    m_customer->setCurrentIndex(chosen > 0 ? std::max(m_customer->findData(chosen), 0) : 0);
    ClassicDialogLook::showCutNote(m_customersCut, rows.cutNote);
}

QString PrepareOriginalSessionDialog::errorText() const
{
    return m_error->text();
}

// All or nothing: indexes 1, 2, 1 give true, false, true, while 1, 0 throws at the second entry
// and returns no partial list. An empty list gives an empty array.
QJsonArray PrepareOriginalSessionDialog::expectedAnswers(const QVector<int>& comboIndexes)
{
    QJsonArray answers;
    for (int index : comboIndexes) {
        if (index != 1 && index != 2)
            throw KestrilonNext::Error(interfaceText("Choose an expected-answer setting for every question"));
        answers.append(index == 1);
    }
    return answers;
}

void PrepareOriginalSessionDialog::acceptPreparedTransfer()
{
    // What was typed counts: an examinee chosen before it is the choice only while still listed.
    if (m_customerPause->isActive())
        fillCustomers();
    try {
        QVector<int> indexes;
        for (int row = 0; row < m_questions->rowCount(); ++row) {
            auto* combo = qobject_cast<QComboBox*>(m_questions->cellWidget(row, 2));
            // A row without a combo counts as index 0, so expectedAnswers refuses it like an
            // unanswered question.
            indexes.append(combo ? combo->currentIndex() : 0);
        }
        const QJsonArray answers = expectedAnswers(indexes);
        const bool consent = m_consent->isChecked();
        // Neither the ID nor the consent is tested here: the placeholder goes on as 0 and an
        // unticked box as false. Only an exception from the callback keeps the dialog open for
        // them.
        const qint32 customerId = m_customer->currentData().toInt();
        // Calling an empty std::function would throw std::bad_function_call, whose text means
        // nothing to an examiner, so this case gets its own message.
        if (!m_transfer)
            throw KestrilonNext::Error(QStringLiteral("Prepared transfer is unavailable"));
        const QJsonObject receipt = m_transfer(customerId, answers, consent);
        // Reached only when the transfer returned; after an exception the receipt is left as it
        // was.
        m_receipt = receipt;
        m_error->clear();
        accept();
    } catch (const std::exception& e) {
        m_error->setText(trInterfaceText(QString::fromUtf8(e.what())));
    }
}
