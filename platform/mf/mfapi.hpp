// Everything of the Media Foundation layer in one include.
#pragma once

#include "platform/mf/allocator.hpp"
#include "platform/mf/attributes.hpp"
#include "platform/mf/events.hpp"
#include "platform/mf/guids.hpp"
#include "platform/mf/media_type.hpp"
#include "platform/mf/mferror.hpp"
#include "platform/mf/sample.hpp"
#include "platform/mf/sensor.hpp"
#include "platform/mf/source.hpp"
#include "platform/mf/startup.hpp"
#include "platform/mf/virtual_camera.hpp"
