/*
 * Checks which addresses may be opened outside the program: http or https in any case, followed by
 * a host, with no blanks or control characters anywhere.
 */
#include <gtest/gtest.h>

#include <string>

#include "qorWebLinks.h"

TEST(WebLinks, OnlyAbsoluteHttpAndHttpsAddressesOpenOutside) {
  struct Case {
    std::wstring url;
    bool web;
  };
  // The address with the embedded zero is built with its length, 20 + 1 + 1 = 22, because a plain
  // literal would end at the zero and pass as a good address.
  const Case cases[] = {
      {L"https://www.google.com/search?q=beep.sys", true},
      {L"http://example.com", true},
      {L"HTTPS://Example.com/a%20b", true},
      {L"hTtP://x", true},
      {L"", false},
      {L"http://", false},
      {L"https:///etc/passwd", false},
      {L"http:\\\\host\\share", false},
      {L"file:///C:/Windows/notepad.exe", false},
      {L"C:\\Windows\\notepad.exe", false},
      {L"javascript:alert(1)", false},
      {L"about:blank", false},
      {L"mailto:someone@example.com", false},
      {L"ftp://example.com/", false},
      {L"httpx://example.com", false},
      {L" https://example.com", false},
      {L"https://example.com/a b", false},
      {L"https://example.com/\r\nx", false},
      {std::wstring(L"https://example.com/\0x", 22), false},
      {L"//example.com/search", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QorIsWebAddress(c.url), c.web) << std::string(c.url.begin(), c.url.end());
  }
}
