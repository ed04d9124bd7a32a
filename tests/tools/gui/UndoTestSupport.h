#pragma once

#include "sdk/qt/DialogSeam.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace Ombrelix::TestSupport {

/// Answers the restore question with the button of that text and counts the questions; puts the earlier answerer
/// back when it goes.
class RestoreAnswer
{
public:
    explicit RestoreAnswer(QString button)
        : m_previous(QtHelpers::answerDialogsOfKind(QtHelpers::DialogRequest::Kind::MessageBox, [this, button](QtHelpers::DialogRequest const& request) {
              ++asked;
              texts << request.text;
              if (auto* box = qobject_cast<QMessageBox*>(request.widget))
                  for (QAbstractButton* candidate : box->buttons())
                      if (candidate->text() == button)
                          candidate->click();
              return std::optional<QtHelpers::DialogAnswer>(QtHelpers::DialogAnswer{});
          }))
    {
    }
    ~RestoreAnswer() { QtHelpers::setDialogAnswerer(m_previous); }

    int asked = 0;
    QStringList texts;

private:
    QtHelpers::DialogAnswerer m_previous;
};

}    // namespace Ombrelix::TestSupport
