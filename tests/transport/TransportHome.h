// A temporary HOME with a profile that holds the transport's service and
// provider sections (as profile administration makes them), a store, and
// the support object a spooler would hand the provider.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/ProfileAdmin.h"
#include "platform/mapi/ProfileSection.h"
#include "platform/mapi/PropMap.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/ProviderSupport.h"
#include "platform/mapi/SpiPropTags.h"
#include "platform/mapi/MapiStoreHome.h"
#include "transport/TransportProps.h"

// Builds the profile named profile_ with two sections: a service section, and a provider section
// tied to it through the same PR_SERVICE_UID. A ProviderSupport is then bound to the provider
// section, and TransportLogon receives it.
class TransportHome : public MapiStoreHome {
 protected:
  void SetUp() override {
    MapiStoreHome::SetUp();
    ASSERT_EQ(mapi::S_OK, mapi::ProfileAdmin::CreateProfile(profile_));
    // New GUIDs are made in every test. Each section is addressed by the text form of its uid, as
    // produced by SectionUidText.
    serviceGuid_ = mapi::NewGuid();
    mapi::MAPIUID providerGuid = mapi::NewGuid();
    serviceUid_ = mapi::SectionUidText(serviceGuid_);
    providerUid_ = mapi::SectionUidText(providerGuid);
    mapi::PropMap service;
    service[mapi::PROP_ID(mapi::PR_SERVICE_NAME)] = mapi::TextProp(mapi::PR_SERVICE_NAME, "XPPELL");
    // The provider section below stores the same service uid bytes; that shared value is the link
    // between the two sections.
    service[mapi::PROP_ID(mapi::PR_SERVICE_UID)] = mapi::BinaryProp(mapi::PR_SERVICE_UID, mapi::GuidBytes(serviceGuid_));
    ASSERT_EQ(mapi::S_OK, mapi::ProfileAdmin::WriteSection(profile_, serviceUid_, service));
    mapi::PropMap provider;
    provider[mapi::PROP_ID(mapi::PR_SERVICE_UID)] =
        mapi::BinaryProp(mapi::PR_SERVICE_UID, mapi::GuidBytes(serviceGuid_));
    provider[mapi::PROP_ID(mapi::PR_RESOURCE_TYPE)] = mapi::LongProp(mapi::PR_RESOURCE_TYPE, 36);
    provider[mapi::PROP_ID(mapi::PR_RESOURCE_FLAGS)] = mapi::LongProp(mapi::PR_RESOURCE_FLAGS, 4);
    ASSERT_EQ(mapi::S_OK, mapi::ProfileAdmin::WriteSection(profile_, providerUid_, provider));
    // support_ is bound to the provider section. It is the object that later collects the reports
    // tests take with TakeReports.
    support_ = new mapi::ProviderSupport(profile_, providerUid_);
  }
  void TearDown() override {
    support_->WithdrawRow();
    support_->Release();
    MapiStoreHome::TearDown();
  }

  // Writes the given settings into the service's section; `withPort` false
  // leaves the port out, as an unconfigured service has it.
  void Configure(const pelltrans::TransportSettings& s, bool withPort = true) {
    mapi::PropMap props;
    // The existing section is read first, so the name and uid written in SetUp survive the write
    // below.
    mapi::ProfileAdmin::ReadSection(profile_, serviceUid_, props);
    // Keys are property ids. 0x6600 through 0x6605 go with the six PR_PELL tags in the order
    // written here.
    props[0x6600] = mapi::TextProp(pelltrans::PR_PELL_SERVER, s.server);
    props[0x6601] = mapi::TextProp(pelltrans::PR_PELL_USER, s.user);
    if (withPort) props[0x6602] = mapi::LongProp(pelltrans::PR_PELL_PORT, static_cast<mapi::LONG>(s.port));
    props[0x6603] = mapi::TextProp(pelltrans::PR_PELL_PASSWORD, s.password);
    props[0x6604] = mapi::TextProp(pelltrans::PR_PELL_REPLY_ADDRESS, s.replyAddress);
    props[0x6605] = mapi::TextProp(pelltrans::PR_PELL_FAX_MAILBOX, s.faxMailbox);
    ASSERT_EQ(mapi::S_OK, mapi::ProfileAdmin::WriteSection(profile_, serviceUid_, props));
  }

  // Returns a fresh read of the service section, for tests that check what the transport wrote
  // back.
  mapi::PropMap ServiceSection() {
    mapi::PropMap props;
    mapi::ProfileAdmin::ReadSection(profile_, serviceUid_, props);
    return props;
  }

  // Tests pass this profile name to TransportLogon.
  std::string profile_ = "Test";
  mapi::MAPIUID serviceGuid_{};
  std::string serviceUid_;
  std::string providerUid_;
  mapi::ProviderSupport* support_ = nullptr;
};
