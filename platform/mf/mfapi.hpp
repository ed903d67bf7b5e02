// Everything of the Media Foundation layer in one include.
#pragma once

#include "mf/allocator.hpp"
#include "mf/attributes.hpp"
#include "mf/events.hpp"
#include "mf/guids.hpp"
#include "mf/media_type.hpp"
#include "mf/mferror.hpp"
#include "mf/sample.hpp"
#include "mf/sensor.hpp"
#include "mf/source.hpp"
#include "mf/startup.hpp"
#include "mf/virtual_camera.hpp"
