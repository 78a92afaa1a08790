#pragma once
// Everything the platform layer offers: the stand-in for the operating
// system's component services, automation, registry, modules, files, time
// and code pages. Functions keep their Windows names and signatures (with
// OLECHAR and WCHAR = char16_t); functions of our own start with "Kry".

#include "platform/types.h"
#include "platform/errors.h"
#include "platform/guid.h"
#include "platform/oleauto.h"
#include "platform/interfaces.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "platform/module.h"
#include "platform/datetime.h"
#include "platform/codepage.h"
#include "platform/filesearch.h"
