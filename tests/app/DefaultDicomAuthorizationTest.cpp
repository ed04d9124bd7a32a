#include "app/DefaultDicomAuthorization.h"
#include "sdk/dicom/DefaultAuthorization.h"
#include "sdk/net/LoginDialog.h"
#include "sdk/net/QtAuthorizationProvider.h"

#include <gtest/gtest.h>

using namespace Ombrelix;

TEST(DefaultDicomAuthorization, StartUpGivesDicomWebSourcesALoginWithUserNameAndPassword)
{
    ASSERT_EQ(Dicom::defaultAuthorizationProvider(), nullptr);
    Dadoru::installDefaultDicomAuthorization();

    auto const* provider = dynamic_cast<Network::QtAuthorizationProvider const*>(Dicom::defaultAuthorizationProvider().get());
    ASSERT_NE(provider, nullptr);
    EXPECT_TRUE(provider->createDialog(Filesystem::Url("https://pacs.example.org/dicom-web"))->isCredentialEntryActive());
    Dicom::setDefaultAuthorizationProvider(nullptr);
}
