// Turning a Frame signal's parameters into what an St.ImageContent takes, checking everything a
// peer controls: the signature, the size, and that the bytes are exactly the pixels the size says.
import {FRAME_TYPE, MAX_FRAME_SIDE} from './protocol.js';

// `parameters` is the signal's GLib.Variant. Returns {width, height, rowStride, bytes} with
// `bytes` a GLib.Bytes of straight R, G, B, A (taken from the message without a copy), or
// {error} saying why the frame is refused.
export function frameFromParameters(parameters) {
    if (!parameters || parameters.get_type_string() !== FRAME_TYPE)
        return {error: `parameters are not ${FRAME_TYPE}`};
    const width = parameters.get_child_value(0).get_uint32();
    const height = parameters.get_child_value(1).get_uint32();
    if (width < 1 || height < 1 || width > MAX_FRAME_SIDE || height > MAX_FRAME_SIDE)
        return {error: `size ${width} x ${height} is outside 1 to ${MAX_FRAME_SIDE}`};
    const bytes = parameters.get_child_value(2).get_data_as_bytes();
    const rowStride = width * 4;
    if (bytes.get_size() !== rowStride * height) {
        return {
            error: `${bytes.get_size()} bytes for ${width} x ${height} pixels ` +
                `(${rowStride * height} expected)`,
        };
    }
    return {width, height, rowStride, bytes};
}
