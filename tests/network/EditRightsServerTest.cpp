// The client's table of rights against the labels-server stand-in: a user holding one right alone tries every edit
// on the server, and what the server allows must be what the table says the client allows.
#include "network/EditRights.h"
#include "tests/network/ServerFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

using Right = bool Network::ProjectPermissions::*;

std::vector<std::pair<std::string, Right>> const serverRights{
    {"can_delete", &Network::ProjectPermissions::canDelete},         {"can_edit_config", &Network::ProjectPermissions::canEditConfig},
    {"can_add_data", &Network::ProjectPermissions::canAddData},      {"can_edit_data", &Network::ProjectPermissions::canEditData},
    {"can_delete_data", &Network::ProjectPermissions::canDeleteData}, {"can_annotate", &Network::ProjectPermissions::canAnnotate},
};

// For each right alone (and none), "ben" tries every edit, each on a dataset of its own that "ana" uploads, and the
// status of each try is kept under "<right>/<edit>". Uploads take the dataset's lock first: a refused lock is the
// refusal of the upload.
char const* const attempts = R"(
ana = client('ana')
P = '/api/v1/projects/%d' % ana.post('/api/v1/projects/', project_body('Rights')).json()['id']
from helpers import png
for right in ['none', 'can_delete', 'can_edit_config', 'can_add_data', 'can_edit_data', 'can_delete_data', 'can_annotate']:
    assert ana.put(P + '/permissions/ben', {} if right == 'none' else {right: True}).status == 200
    ben = client('ben')
    record = ana.get(P).json()
    seg = [l for l in record['layers'] if l['type'] == 0][0]
    marks = [l for l in record['layers'] if l['type'] != 0][0]
    def dataset():
        reply = ana.send_multipart('POST', P + '/datasets', upload_parts('case'))
        assert reply.status == 201, reply
        return P + '/datasets/%d' % reply.json()['id']
    def upload(layer, parts):
        D = dataset()
        lock = ben.put(D + '/lock/RightsToken01')
        if lock.status >= 300:
            return lock
        return ben.send_multipart('POST', D + '/layers/%d' % layer['id'], parts + [('lock_token', 'RightsToken01', None, 'text/plain')])
    tries = {
        'comments': lambda: ben.put(dataset(), {'comments': 'seen'}),
        'tags': lambda: ben.put(dataset(), {'tags': [{'id': record['tags'][0]['id'], 'value': True}]}),
        'name': lambda: ben.put(dataset(), {'name': 'renamed'}),
        'read-only': lambda: ben.put(dataset(), {'readonly': True}),
        'grouping': lambda: ben.put(dataset(), {'meta_data': {'grouping': ['patient', 'study', 'series']}}),
        'delete': lambda: ben.delete(dataset()),
        'label maps': lambda: upload(seg, [('file', b'labels', 'l.oxf', 'application/octet-stream'),
                                           ('thumbnail', png(), 'l.png', 'application/octet-stream'),
                                           ('is_empty', 'false', None, 'text/plain'),
                                           ('project_revision', str(record['revision']), None, 'text/plain')]),
        'landmarks': lambda: upload(marks, [('annotations', json.dumps([{'label_id': marks['dadoru'][0]['id'], 'frame': 0,
                                                                          'points': [[1, 2, 0]]}]), None, 'application/json')]),
        'settings': lambda: ben.put(P, dict(ben.get(P).json(), name='Rights')),
        'add data': lambda: ben.send_multipart('POST', P + '/datasets', upload_parts('new')),
        'export options': lambda: ben.put(P + '/meta_data', dict(ana.get(P + '/meta_data').json(), exportOptions='<properties/>')),
    }
    for edit, attempt in tries.items():
        result[right + '/' + edit] = attempt().status
)";

}    // namespace

class EditRightsServerTest : public LabelsServerTest
{
};

TEST_F(EditRightsServerTest, EachRightAloneAllowsOnTheServerExactlyTheEditsTheClientAllows)
{
    QJsonObject const statuses = m_server.runScript(attempts);
    std::vector<std::pair<std::string, Network::ProjectPermissions>> held{{"none", Network::ProjectPermissions::noRights()}};
    for (auto const& [name, right] : serverRights)
    {
        Network::ProjectPermissions alone = Network::ProjectPermissions::noRights();
        alone.*right = true;
        held.emplace_back(name, alone);
    }
    for (auto const& [rightName, rights] : held)
        for (Network::Edit edit : Network::allEdits)
        {
            std::string const key = rightName + "/" + Network::editName(edit);
            ASSERT_TRUE(statuses.contains(QString::fromStdString(key))) << key << " was not tried on the server";
            int const status = statuses.value(QString::fromStdString(key)).toInt();
            ASSERT_TRUE((status >= 200 && status < 300) || status == 403) << key << ": neither allowed nor refused, HTTP " << status;
            EXPECT_EQ(Network::mayEdit(rights, edit), status != 403) << key << ": the server answered HTTP " << status;
        }
}
